// The drawing-command vocabulary: codes, names and payloads. One table drives the relay's
// payload sizes, the debug lines and the attribute updates.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "common/member_slot.h"

inline constexpr uint8_t SET_POINT = 0;
inline constexpr uint8_t SET_POINT_R = 1;
inline constexpr uint8_t SET_PEN = 2;
inline constexpr uint8_t SET_PEN_R = 3;
inline constexpr uint8_t SET_PENIN = 4;
inline constexpr uint8_t SET_PENIN_R = 5;
inline constexpr uint8_t SET_PENKI = 6;
inline constexpr uint8_t SET_PENKI_R = 7;
inline constexpr uint8_t SET_LINE = 8;
inline constexpr uint8_t SET_LINE_R = 9;
inline constexpr uint8_t SET_RECT_N = 10;
inline constexpr uint8_t SET_RECT_N_R = 11;
inline constexpr uint8_t SET_RECT_T = 12;
inline constexpr uint8_t SET_RECT_T_R = 13;
inline constexpr uint8_t SET_OVAL_N = 14;
inline constexpr uint8_t SET_OVAL_N_R = 15;
inline constexpr uint8_t SET_OVAL_T = 16;
inline constexpr uint8_t SET_OVAL_T_R = 17;
inline constexpr uint8_t SET_BEZIER = 18;
inline constexpr uint8_t ALL_CLEAR = 31;
inline constexpr uint8_t CNG_WIDTH = 32;
inline constexpr uint8_t CNG_FORECOLOR = 42;
inline constexpr uint8_t CNG_BACKCOLOR = 43;
inline constexpr uint8_t CUT = 63;

enum class CommandKind : uint8_t {
    none,       // not a relayed command
    points,     // pointCount points follow
    clear,      // nothing follows
    attribute,  // one byte follows, stored into the sender's slot
};

struct CommandInfo {
    const char* name = nullptr;
    CommandKind kind = CommandKind::none;
    uint8_t pointCount = 0;
    uint8_t MemberSlot::*field = nullptr;  // attribute commands only
};

// Bytes that follow the code byte of a relayed command.
int payloadSize(const CommandInfo& info);

// The description of every six-bit code; codes without a name have kind none.
const CommandInfo& commandInfo(uint8_t code);

// A drawing, clear or attribute command as the client sends it (the bare code).
bool isRelayedCommand(uint8_t code);

// Code to name, for debug lines. Filled once, before any thread starts, when the server runs
// with debug output; empty otherwise.
extern std::map<int32_t, std::string> commandNames;
void fillCommandNames();
