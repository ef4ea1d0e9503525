// Sets TZ for a scope and restores it, for tests of local-time conversions.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class ScopedTimeZone {
public:
    // Keeps whether TZ was set and its old text before overwriting it; tzset makes the C library
    // reread TZ so local-time calls follow the change at once.
    explicit ScopedTimeZone(const char* pszZone)
    {
        const char* pszOld = getenv("TZ");
        m_bHad = pszOld != nullptr;
        m_strOld = m_bHad ? pszOld : "";
        setenv("TZ", pszZone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        // When TZ was absent before, it is unset rather than restored as an empty string.
        if (m_bHad) {
            setenv("TZ", m_strOld.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_bHad = false;
    std::string m_strOld;
};
