// The server's console texts as the exact bytes it writes to a pipe: Japanese texts in
// Shift-JIS (code page 932), spelled out byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace board_test {

inline constexpr std::string_view BANNER_RULE = "===========================\n";
// "Pintoboaサーバ ver1.3"
inline constexpr std::string_view BANNER_TITLE = "Pintoboa\x83\x54\x81\x5b\x83\x6f ver1.3\n";
// "番で待機", after the port number on the banner's third line.
inline constexpr std::string_view WAITING_SUFFIX = "\x94\xd4\x82\xc5\x91\xd2\x8b\x40\n";
// "0:終了 1:接続数"
inline constexpr std::string_view MENU_LINE = "0:\x8f\x49\x97\xb9 1:\x90\xda\x91\xb1\x90\x94\n";
// "Error : ポート番号の値がおかしい。"
inline constexpr std::string_view PORT_ERROR =
    "Error : \x83\x7c\x81\x5b\x83\x67\x94\xd4\x8d\x86\x82\xcc\x92\x6c\x82\xaa\x82\xa8\x82\xa9"
    "\x82\xb5\x82\xa2\x81\x42\n";
// "接続数 : ", before the connection count.
inline constexpr std::string_view COUNT_PREFIX = "\x90\xda\x91\xb1\x90\x94 : ";

// "ファイルのオープンに失敗"
inline constexpr std::string_view LOG_OPEN_FAILED =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc9\x8e\xb8"
    "\x94\x73\n";

inline std::string waitingLine(uint16_t port) {
    return std::to_string(port) + std::string(WAITING_SUFFIX);
}

inline std::string banner(uint16_t port) {
    return std::string(BANNER_RULE) + std::string(BANNER_TITLE) + waitingLine(port) +
           std::string(MENU_LINE) + std::string(BANNER_RULE);
}

inline std::string countLine(int count) {
    return std::string(COUNT_PREFIX) + std::to_string(count) + "\n";
}

inline std::string clientLine(uint16_t clientPort) {
    return "client 127.0.0.1:" + std::to_string(clientPort) + "\n";
}

inline std::string closeLine(uint16_t clientPort) {
    return "close 127.0.0.1:" + std::to_string(clientPort) + "\n";
}

}  // namespace board_test
