# Read by cpack as it makes each kind of package. Every Debian package's
# description starts with a summary line of its own, so the one summary of
# the project, which CPack would put in front of each, is left out.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
