# Writes each ```cpp block of a Markdown file to OUT/<section>.cpp, named
# after the heading it sits under (lower case, words joined by _), with _2,
# _3, ... for further blocks under the same heading; prints each name.
#   awk -v OUT=dir -f extract-blocks.awk README.md
/^#+ / && !inblock {
    section = tolower($0)
    gsub(/\+\+/, "pp", section)
    sub(/^#+ +/, "", section)
    gsub(/[^a-z0-9]+/, "_", section)
    gsub(/^_+|_+$/, "", section)
    next
}
/^```cpp[ \t]*$/ && !inblock {
    inblock = 1
    name = section == "" ? "top" : section
    if (++seen[name] > 1) name = name "_" seen[name]
    file = OUT "/" name ".cpp"
    printf "" > file
    print name
    next
}
/^```/ && inblock {
    inblock = 0
    close(file)
    next
}
inblock { print > file }
