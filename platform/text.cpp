// Text as the program hands it over and takes it back: the program's strings
// are bytes, UTF-8 where they are valid UTF-8 and Latin-1 otherwise; what the
// platform hands back is UTF-8, never cut in the middle of a character.
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace platform::detail {

bool validUtf8(const char* s, int n) {
    for (int i = 0; i < n;) {
        auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        if (extra < 0 || i + extra >= n) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

QString fromAnsi(const char* text, int length) {
    if (text == nullptr) {
        return QString();
    }
    int n = length < 0 ? static_cast<int>(std::strlen(text)) : length;
    // Text of the program is UTF-8 where it is valid UTF-8, else Latin-1.
    return validUtf8(text, n) ? QString::fromUtf8(text, n) : QString::fromLatin1(text, n);
}

std::string toAnsi(const QString& text) {
    return text.toUtf8().toStdString();
}

int copyOut(const std::string& text, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    // Never cut a character in two.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

std::string lowerCase(const char* s) {
    std::string out;
    for (; s != nullptr && *s != '\0'; ++s) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
    }
    return out;
}

QString withoutMnemonics(const QString& text, int* underline) {
    QString out;
    int marked = -1;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != '&' && marked < 0) {
                marked = static_cast<int>(out.size());
            }
        }
        out += text[i];
    }
    if (underline != nullptr) {
        *underline = marked;
    }
    return out;
}

}  // namespace platform::detail
