// The program's text and the platform's: conversions and the one routine
// that copies a string out into a caller's buffer.
#pragma once

#include <QString>
#include <string>

#include "win16.h"

namespace platform::detail {

// True when the n bytes at s are well-formed UTF-8.
bool validUtf8(const char* s, int n);

// The program's bytes as text: UTF-8 where valid, else Latin-1.
QString fromAnsi(const char* text, int length = -1);
std::string toAnsi(const QString& text);

// Copies at most size - 1 bytes of text and a NUL into buffer, cutting no
// UTF-8 character in two; returns the bytes copied (0 for no buffer).
int copyOut(const std::string& text, LPSTR buffer, int size);

// Text with its & mnemonic markers taken out ("&&" stands for one &);
// *underline, when asked for, is the index of the marked character, or -1.
QString withoutMnemonics(const QString& text, int* underline = nullptr);

// The ASCII letters of s in lower case ("" for no string): names the
// program may spell in any case (classes, faces) are compared this way.
std::string lowerCase(const char* s);

}  // namespace platform::detail
