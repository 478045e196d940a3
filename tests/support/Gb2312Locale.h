// A zh_CN.GB2312 locale for tests that run a thread in a legacy character
// set, built with localedef into a folder of its own (the machine need not
// have it), and a scope that switches the calling thread to a locale.
#ifndef KORVAN_TESTS_SUPPORT_GB2312_LOCALE_H
#define KORVAN_TESTS_SUPPORT_GB2312_LOCALE_H

#include <locale.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/TestFiles.h"

namespace korvan_test {

// Switches this thread to a locale for the lifetime of the object.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t locale) : m_previous(uselocale(locale)) {}
    ~ThreadLocale() { uselocale(m_previous); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t m_previous;
};

// The locale, or (locale_t)0 when localedef could not build one (its
// sources missing). Freed with the object.
class Gb2312Locale {
public:
    Gb2312Locale() {
        const std::string command = "localedef -f GB2312 -i zh_CN '" + (m_dir / "zh_CN.GB2312") + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        const char* previous = std::getenv("LOCPATH");
        const std::string saved = previous ? previous : "";
        setenv("LOCPATH", m_dir.path().c_str(), 1);
        // Loaded through setlocale and copied, because glibc's newlocale
        // leaks its copy of LOCPATH, which LeakSanitizer reports.
        const std::string ctype = setlocale(LC_CTYPE, nullptr);
        if (setlocale(LC_CTYPE, "zh_CN.GB2312") != nullptr) {
            m_locale = duplocale(LC_GLOBAL_LOCALE);
            setlocale(LC_CTYPE, ctype.c_str());
        }
        if (previous)
            setenv("LOCPATH", saved.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    ~Gb2312Locale() {
        if (m_locale) freelocale(m_locale);
    }
    Gb2312Locale(const Gb2312Locale&) = delete;
    Gb2312Locale& operator=(const Gb2312Locale&) = delete;

    locale_t get() const { return m_locale; }

private:
    TempDir m_dir;
    locale_t m_locale = static_cast<locale_t>(0);
};

}  // namespace korvan_test

#endif
