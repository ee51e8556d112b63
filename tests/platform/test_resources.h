// Identifiers of the test resource directory.
#pragma once

// Numbers the menu commands and dialog controls once, for the resource tables and the code that
// checks them.
inline constexpr int kCmdOpen = 101;
inline constexpr int kCmdSave = 102;
inline constexpr int kCmdExit = 103;
inline constexpr int kCmdCut = 201;
inline constexpr int kCmdPaste = 202;
inline constexpr int kCmdLow = 211;
inline constexpr int kCmdHigh = 212;
inline constexpr int kCmdRun = 300;
inline constexpr int kCmdBack = 400;

// Control ids start at 100, clear of the standard IDOK and IDCANCEL. Red to blue are consecutive,
// as CheckRadioButton takes a range.
inline constexpr int kIdGroup = 100;
inline constexpr int kIdRed = 110;
inline constexpr int kIdGreen = 111;
inline constexpr int kIdBlue = 112;
inline constexpr int kIdLabel = 119;
inline constexpr int kIdName = 120;
inline constexpr int kIdShort = 121;
inline constexpr int kIdIcon = 130;
inline constexpr int kIdApply = 140;
inline constexpr int kIdGo = 150;
