// brushkit.dll as an existing 32-bit Windows host uses it. The host here knows nothing of
// brushkit.h: its records are arrays of 32-bit words laid out by byte offset, its operations are
// plain __cdecl functions, and it finds each export by plain name, by decorated name and by
// ordinal, then calls it with four pushed arguments and expects the export to remove them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

static_assert(sizeof(void*) == 4, "the host of this test is a 32-bit program");

// Calls `function` with `context` and three more arguments pushed right to left, and records how
// the call left the registers: `stackDelta` is the stack pointer after the call minus before
// the pushes (0 when the export removed its 16 bytes) and the callee-saved registers as they came
// back (loaded with 0x0B0B0B0B, 0x05050505, 0x0D0D0D0D and 0x0E0E0E0E before the call).
struct CallTrace {
    int32_t stackDelta;
    uint32_t ebx;
    uint32_t esi;
    uint32_t edi;
    uint32_t ebp;
};
extern "C" int32_t stdcallTraced(const void* function, const void* context, CallTrace* trace);
extern "C" {
uint32_t stdcallSavedStack = 0;
}

asm(R"(
    .text
    .globl _stdcallTraced
_stdcallTraced:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl 24(%esp), %ecx
    movl %esp, _stdcallSavedStack
    movl $0x0B0B0B0B, %ebx
    movl $0x05050505, %esi
    movl $0x0D0D0D0D, %edi
    movl $0x0E0E0E0E, %ebp
    pushl $0xF00D
    pushl $0xBEEF
    pushl $0xDEAD
    pushl %ecx
    call *%eax
    movl %esp, %ecx
    movl _stdcallSavedStack, %esp
    subl %esp, %ecx
    movl 28(%esp), %edx
    movl %ecx, 0(%edx)
    movl %ebx, 4(%edx)
    movl %esi, 8(%edx)
    movl %edi, 12(%edx)
    movl %ebp, 16(%edx)
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace {

// --- the host ---------------------------------------------------------------------------------

// Byte offsets of the words the library may use.
constexpr size_t ERROR_CODE_AT = 4;
constexpr size_t NEXT_VARIABLE_AT = 40;
constexpr size_t NEXT_INT_AT = 48;
constexpr size_t SCREEN_BUFFER_AT = 72;
constexpr size_t SCREEN_VALID_AT = 0;
constexpr size_t SCREEN_WIDTH_AT = 4;
constexpr size_t SCREEN_HEIGHT_AT = 8;
constexpr size_t SCREEN_MODE_AT = 12;
constexpr size_t SCREEN_PIXELS_AT = 20;
constexpr size_t SCREEN_PALETTE_AT = 36;

constexpr size_t CONTEXT_WORDS = 32;  // more than the library may read
constexpr size_t SCREEN_WORDS = 16;

using Arg = std::variant<int32_t, void*>;

// One call at a time, as a host's interpreter would run them.
struct Host {
    std::vector<Arg> args;
    size_t next = 0;
    int32_t errorCode = 0;
    std::vector<uint32_t> screen;  // the one screen, id 3
    std::vector<int> wrongWords;   // context words the library called but should not have
    bool wrongFetch = false;
};
Host host;

int32_t __cdecl nextIntParameter(int32_t) {
    if (host.next >= host.args.size() || !std::holds_alternative<int32_t>(host.args[host.next])) {
        host.wrongFetch = true;
        return 0;
    }
    return std::get<int32_t>(host.args[host.next++]);
}

void* __cdecl nextVariableBuffer() {
    static uint8_t spare[16];
    if (host.next >= host.args.size() || !std::holds_alternative<void*>(host.args[host.next])) {
        host.wrongFetch = true;
        return spare;
    }
    return std::get<void*>(host.args[host.next++]);
}

const void* __cdecl screenBuffer(int32_t id) {
    return id == 3 ? host.screen.data() : nullptr;
}

// Every context word the library must not use holds a distinct trap: a call through one is
// recorded, a read of one as the error code gives an unmistakable value.
template <int K>
void* __cdecl trap() {
    host.wrongWords.push_back(K);
    return nullptr;
}
template <size_t... K>
std::vector<uint32_t> trapWords(std::index_sequence<K...>) {
    return {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&trap<static_cast<int>(K)>))...};
}

void putWord(std::vector<uint32_t>& words, size_t byteOffset, uint32_t value) {
    std::memcpy(reinterpret_cast<uint8_t*>(words.data()) + byteOffset, &value, sizeof value);
}
uint32_t addressOf(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

std::vector<uint32_t> makeContext() {
    std::vector<uint32_t> context = trapWords(std::make_index_sequence<CONTEXT_WORDS>());
    putWord(context, ERROR_CODE_AT, addressOf(&host.errorCode));
    putWord(context, NEXT_VARIABLE_AT,
            addressOf(reinterpret_cast<const void*>(&nextVariableBuffer)));
    putWord(context, NEXT_INT_AT, addressOf(reinterpret_cast<const void*>(&nextIntParameter)));
    putWord(context, SCREEN_BUFFER_AT, addressOf(reinterpret_cast<const void*>(&screenBuffer)));
    return context;
}

// A screen record whose unused words hold sentinels; pixels rows bottom-up, `width` apart.
void setScreen(int32_t width, int32_t height, uint8_t* pixels, const uint8_t* palette) {
    host.screen.assign(SCREEN_WORDS, 0);
    for (size_t k = 0; k < SCREEN_WORDS; ++k) {
        host.screen[k] = 0x5E000000u + static_cast<uint32_t>(k);
    }
    putWord(host.screen, SCREEN_VALID_AT, 1);
    putWord(host.screen, SCREEN_WIDTH_AT, static_cast<uint32_t>(width));
    putWord(host.screen, SCREEN_HEIGHT_AT, static_cast<uint32_t>(height));
    putWord(host.screen, SCREEN_MODE_AT, 1);
    putWord(host.screen, SCREEN_PIXELS_AT, addressOf(pixels));
    putWord(host.screen, SCREEN_PALETTE_AT, addressOf(palette));
}

// --- the library, found three ways ------------------------------------------------------------

HMODULE library() {
    static const HMODULE loaded = ::LoadLibraryA(BRUSHKIT_PATH);
    return loaded;
}

struct Operation {
    const char* name;
    WORD plainOrdinal;
    WORD decoratedOrdinal;
};
// The ordinals hosts were built against.
constexpr Operation OPERATIONS[] = {
    {"BK_GetDllVersion", 1, 11}, {"BK_GetPaletteCode", 2, 12},    {"BK_BufferClear", 3, 13},
    {"BK_GetFiledata", 4, 14},   {"BK_GetImage", 5, 19},          {"BK_LoadFiledata", 6, 15},
    {"BK_MakeSRLE", 7, 16},      {"BK_LoadRunLengthData", 8, 17}, {"BK_MakeGif", 9, 18},
};

enum class Lookup { plainName, decoratedName, plainOrdinal, decoratedOrdinal };
constexpr Lookup LOOKUPS[] = {Lookup::plainName, Lookup::decoratedName, Lookup::plainOrdinal,
                              Lookup::decoratedOrdinal};

const void* find(const Operation& op, Lookup lookup) {
    const std::string decorated = std::string("_") + op.name + "@16";
    FARPROC found = nullptr;
    switch (lookup) {
        case Lookup::plainName:
            found = ::GetProcAddress(library(), op.name);
            break;
        case Lookup::decoratedName:
            found = ::GetProcAddress(library(), decorated.c_str());
            break;
        case Lookup::plainOrdinal:
            found = ::GetProcAddress(library(), MAKEINTRESOURCEA(op.plainOrdinal));
            break;
        case Lookup::decoratedOrdinal:
            found = ::GetProcAddress(library(), MAKEINTRESOURCEA(op.decoratedOrdinal));
            break;
    }
    return reinterpret_cast<const void*>(found);
}

const Operation& operation(const char* name) {
    return *std::find_if(std::begin(OPERATIONS), std::end(OPERATIONS),
                         [&](const Operation& op) { return std::strcmp(op.name, name) == 0; });
}

const char* lookupName(Lookup lookup) {
    switch (lookup) {
        case Lookup::plainName:
            return "PlainName";
        case Lookup::decoratedName:
            return "DecoratedName";
        case Lookup::plainOrdinal:
            return "PlainOrdinal";
        case Lookup::decoratedOrdinal:
            return "DecoratedOrdinal";
    }
    return "";
}

// --- tests ------------------------------------------------------------------------------------

TEST(Win32Binding, EveryOperationHasOneAddressUnderBothNamesAndBothOrdinals) {
    ASSERT_NE(library(), nullptr) << "LoadLibrary error " << ::GetLastError();
    for (const Operation& op : OPERATIONS) {
        const void* code = find(op, Lookup::plainName);
        EXPECT_NE(code, nullptr) << op.name;
        for (const Lookup lookup : LOOKUPS) {
            EXPECT_EQ(find(op, lookup), code) << op.name << " by " << lookupName(lookup);
        }
    }
    // Ordinal 10 and those past 19 lead nowhere, nor does a name decorated in another way.
    for (const WORD ordinal : {10, 20, 21}) {
        EXPECT_EQ(::GetProcAddress(library(), MAKEINTRESOURCEA(ordinal)), nullptr) << ordinal;
    }
    EXPECT_EQ(::GetProcAddress(library(), "BK_GetDllVersion@16"), nullptr);
    EXPECT_EQ(::GetProcAddress(library(), "DllMain"), nullptr);
}

// The entry routine accepts every load and unload: a DLL whose entry refuses the load fails
// LoadLibrary. A copy under another name is a module of its own, so each round really loads
// and unloads it; a thread started meanwhile sends it its thread notices.
TEST(Win32Binding, LoadsUnloadsAndLoadsAgain) {
    ASSERT_NE(library(), nullptr);
    char original[MAX_PATH] = {};
    ASSERT_NE(::GetModuleFileNameA(library(), original, MAX_PATH), 0u);
    char folder[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
    const std::string copy =
        std::string(folder) + "brushkit_copy_" + std::to_string(::GetCurrentProcessId()) + ".dll";
    ASSERT_NE(::CopyFileA(original, copy.c_str(), FALSE), 0) << ::GetLastError();
    for (int round = 0; round < 2; ++round) {
        const HMODULE module = ::LoadLibraryA(copy.c_str());
        ASSERT_NE(module, nullptr) << "LoadLibrary error " << ::GetLastError();
        EXPECT_NE(::GetProcAddress(module, "_BK_GetDllVersion@16"), nullptr);
        std::thread([] {}).join();
        EXPECT_NE(::FreeLibrary(module), 0);
        EXPECT_EQ(::GetModuleHandleA(copy.c_str()), nullptr) << "still loaded after FreeLibrary";
    }
    EXPECT_NE(::DeleteFileA(copy.c_str()), 0);
}

// One worked example through one lookup: the host's argument list, what the result must be,
// and a check of what the call wrote.
struct Example {
    const char* name;
    const char* operation;
    void (*run)(const void* function);
};

class Call {
  public:
    // Runs `function` with `args`; checks the stack and registers and that the library used
    // exactly the host's arguments and no other context word.
    static int32_t run(const void* function, std::vector<Arg> args) {
        host.args = std::move(args);
        host.next = 0;
        host.wrongWords.clear();
        host.wrongFetch = false;
        const std::vector<uint32_t> context = makeContext();
        CallTrace trace{};
        const int32_t result = stdcallTraced(function, context.data(), &trace);
        EXPECT_EQ(trace.stackDelta, 0) << "the export must remove its 16 bytes of arguments";
        EXPECT_EQ(trace.ebx, 0x0B0B0B0Bu);
        EXPECT_EQ(trace.esi, 0x05050505u);
        EXPECT_EQ(trace.edi, 0x0D0D0D0Du);
        EXPECT_EQ(trace.ebp, 0x0E0E0E0Eu);
        EXPECT_TRUE(host.wrongWords.empty()) << "called context word " << host.wrongWords.front();
        EXPECT_FALSE(host.wrongFetch);
        EXPECT_EQ(host.next, host.args.size()) << "arguments left unfetched";
        return result;
    }
};

std::vector<uint8_t> hex(std::initializer_list<int> bytes) {
    std::vector<uint8_t> out;
    for (const int b : bytes) {
        out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

const Example EXAMPLES[] = {
    {"VersionIsFortyInAllFourBytes", "BK_GetDllVersion",
     [](const void* f) {
         uint8_t version[4] = {0xFF, 0xFF, 0xFF, 0xFF};
         host.errorCode = 7;
         EXPECT_EQ(Call::run(f, {static_cast<void*>(version)}), 7);
         EXPECT_EQ(std::vector<uint8_t>(version, version + 4), hex({40, 0, 0, 0}));
     }},
    {"PaletteCodeReadsTopLeftFromTheLastRowInMemory", "BK_GetPaletteCode",
     [](const void* f) {
         uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};  // bottom row 1 2 3, top row 4 5 6
         setScreen(3, 2, pixels, nullptr);
         uint8_t code[4] = {0xAA, 0xBB, 0xCC, 0xDD};
         host.errorCode = 0;
         EXPECT_EQ(Call::run(f, {3, 0, 0, static_cast<void*>(code)}), 0);
         EXPECT_EQ(std::vector<uint8_t>(code, code + 4), hex({4, 0xBB, 0xCC, 0xDD}));
         EXPECT_EQ(Call::run(f, {3, 2, 1, static_cast<void*>(code)}), 0);
         EXPECT_EQ(code[0], 3);
     }},
    {"BufferClearKeepsTheLowEightBits", "BK_BufferClear",
     [](const void* f) {
         uint8_t pixels[7] = {0, 0, 0, 0, 0, 0, 0x77};  // the seventh byte is past the screen
         setScreen(3, 2, pixels, nullptr);
         host.errorCode = 0;
         EXPECT_EQ(Call::run(f, {3, 300}), 0);
         EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 7), hex({44, 44, 44, 44, 44, 44, 0x77}));
     }},
    {"FiledataGoesAfterTwelveBytesTopLineFirst", "BK_GetFiledata",
     [](const void* f) {
         uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
         setScreen(3, 2, pixels, nullptr);
         std::vector<uint8_t> dest(16, 0xEE);
         host.errorCode = 0;
         EXPECT_EQ(Call::run(f, {3, static_cast<void*>(dest.data()), 2, 2}), 0);
         EXPECT_EQ(dest, hex({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                              0xEE, 4, 5, 1, 2}));
     }},
    {"ImageIsTheWholeScreenTopLineFirst", "BK_GetImage",
     [](const void* f) {
         uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
         setScreen(3, 2, pixels, nullptr);
         std::vector<uint8_t> dest(7, 0xEE);
         host.errorCode = 0;
         EXPECT_EQ(Call::run(f, {3, static_cast<void*>(dest.data())}), 0);
         EXPECT_EQ(dest, hex({4, 5, 6, 1, 2, 3, 0xEE}));
     }},
    {"LoadFiledataPutsRowZeroOnTop", "BK_LoadFiledata",
     [](const void* f) {
         uint8_t pixels[6] = {0, 0, 0, 0, 0, 0};
         setScreen(3, 2, pixels, nullptr);
         uint8_t src[4] = {7, 8, 9, 10};
         host.errorCode = 0;
         EXPECT_EQ(Call::run(f, {3, static_cast<void*>(src), 2, 2}), 0);
         EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 6), hex({9, 10, 0, 7, 8, 0}));
     }},
    {"OneColourFrameIs983BytesOfSrl", "BK_MakeSRLE",
     [](const void* f) {
         std::vector<uint8_t> pixels(125000, 0x21);
         setScreen(500, 250, pixels.data(), nullptr);
         std::vector<uint8_t> out(125000, 0xEE);
         int32_t length = -1;
         host.errorCode = 9;  // not the result of this export
         EXPECT_EQ(Call::run(f, {3, static_cast<void*>(out.data()), static_cast<void*>(&length)}),
                   0);
         ASSERT_EQ(length, 983);
         std::vector<uint8_t> expected = hex({0x01, 0x21});
         for (int k = 0; k < 490; ++k) {
             expected.push_back(0xFF);
             expected.push_back(0x00);
         }
         expected.push_back(0x31);
         EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 983), expected);
         EXPECT_TRUE(std::all_of(out.begin() + 983, out.end(), [](uint8_t b) { return b == 0; }));
     }},
    {"SrlStreamPaintsTheScreenAndReportsNoOverflow", "BK_LoadRunLengthData",
     [](const void* f) {
         std::vector<uint8_t> pixels(125000, 0);
         setScreen(500, 250, pixels.data(), nullptr);
         std::vector<uint8_t> stream = hex({0x01, 0x21});
         for (int k = 0; k < 490; ++k) {
             stream.push_back(0xFF);
             stream.push_back(0x00);
         }
         stream.push_back(0x31);
         int32_t error = -1;
         host.errorCode = 4;
         EXPECT_EQ(Call::run(f, {3, static_cast<void*>(stream.data()),
                                 static_cast<int32_t>(stream.size()), static_cast<void*>(&error)}),
                   4);
         EXPECT_EQ(error, 0);
         EXPECT_TRUE(
             std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0x21; }));
     }},
    {"OnePixelGifEndsWithItsOneSubBlock", "BK_MakeGif",
     [](const void* f) {
         uint8_t pixels[4] = {7, 0, 0, 0};
         uint8_t palette[1024] = {};
         palette[4] = 0x10;  // entry 1: blue, green, red, reserved
         palette[5] = 0x20;
         palette[6] = 0x30;
         setScreen(1, 1, pixels, palette);
         std::vector<uint8_t> gif(2048, 0xEE);
         int32_t size = -1;
         host.errorCode = 0;
         EXPECT_EQ(Call::run(f, {3, static_cast<void*>(gif.data()), static_cast<void*>(&size)}), 0);
         ASSERT_EQ(size, 799);
         EXPECT_EQ(std::vector<uint8_t>(gif.begin(), gif.begin() + 6),
                   hex({'G', 'I', 'F', '8', '7', 'a'}));
         EXPECT_EQ(std::vector<uint8_t>(gif.begin() + 16, gif.begin() + 19),
                   hex({0x30, 0x20, 0x10}));
         EXPECT_EQ(std::vector<uint8_t>(gif.begin() + 791, gif.begin() + 799),
                   hex({0x08, 0x04, 0x00, 0x0F, 0x04, 0x04, 0x00, 0x3B}));
     }},
    {"TwoLineGifRepeatsItsStrings", "BK_MakeGif",
     [](const void* f) {
         uint8_t pixels[8] = {1, 2, 1, 2, 1, 2, 1, 2};
         uint8_t palette[1024] = {};
         setScreen(4, 2, pixels, palette);
         std::vector<uint8_t> gif(2048, 0xEE);
         int32_t size = -1;
         host.errorCode = 0;
         EXPECT_EQ(Call::run(f, {3, static_cast<void*>(gif.data()), static_cast<void*>(&size)}), 0);
         ASSERT_EQ(size, 803);
         EXPECT_EQ(std::vector<uint8_t>(gif.begin() + 791, gif.begin() + 803),
                   hex({0x08, 0x08, 0x00, 0x03, 0x08, 0x10, 0x48, 0x50, 0x40, 0x40, 0x00, 0x3B}));
     }},
};

struct ExampleCase {
    const Example* example;
    Lookup lookup;
};

void PrintTo(const ExampleCase& c, std::ostream* out) {
    *out << c.example->operation << " by " << lookupName(c.lookup);
}

std::vector<ExampleCase> exampleCases() {
    std::vector<ExampleCase> cases;
    for (const Example& example : EXAMPLES) {
        for (const Lookup lookup : LOOKUPS) {
            cases.push_back({&example, lookup});
        }
    }
    return cases;
}

class WorkedExample : public testing::TestWithParam<ExampleCase> {};

TEST_P(WorkedExample, GivesItsBytesWithABalancedStack) {
    const ExampleCase& c = GetParam();
    const void* function = find(operation(c.example->operation), c.lookup);
    ASSERT_NE(function, nullptr);
    c.example->run(function);
}

INSTANTIATE_TEST_SUITE_P(Win32Binding, WorkedExample, testing::ValuesIn(exampleCases()),
                         [](const testing::TestParamInfo<ExampleCase>& tested) {
                             return std::string(tested.param.example->name) + "_By" +
                                    lookupName(tested.param.lookup);
                         });

}  // namespace
