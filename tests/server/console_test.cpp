/*
 * Checks the console's fixed texts by converting their Shift-JIS bytes to UTF-8 through iconv and
 * comparing them with the expected messages; the rule line is plain ASCII and is compared
 * directly.
 */
#include "server/console.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

// Converts Shift-JIS bytes to UTF-8 with the C library, independently of the console code.
std::string shiftJisToUtf8(std::string_view text) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Four output bytes per input byte leave room for the whole text in one iconv call; the unused
    // tail is cut off afterwards using outLeft.
    std::string out(text.size() * 4, '\0');
    // POSIX iconv takes a non-const char** for its input, though it does not write through it.
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

TEST(ConsoleTextTest, JapaneseTextsAreTheShiftJisOfTheMessages) {
    using namespace console_text;
    EXPECT_EQ(shiftJisToUtf8(PORT_ERROR), "Error : ポート番号の値がおかしい。\n");
    EXPECT_EQ(shiftJisToUtf8(STARTUP_ERROR), "Lorvix::Startup() エラー\n");
    EXPECT_EQ(shiftJisToUtf8(BANNER_TITLE), "Pintoboaサーバ ver1.3\n");
    EXPECT_EQ(shiftJisToUtf8(BANNER_WAITING), "番で待機\n");
    EXPECT_EQ(shiftJisToUtf8(BANNER_MENU), "0:終了 1:接続数\n");
    EXPECT_EQ(shiftJisToUtf8(CONNECTION_COUNT), "接続数 : ");
    EXPECT_EQ(shiftJisToUtf8(LOG_OPEN_FAILED), "ファイルのオープンに失敗\n");
    EXPECT_EQ(BANNER_RULE, std::string(27, '=') + "\n");
}

}  // namespace
