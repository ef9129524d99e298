// The command table.
#include "server/command.h"

#include "record/log_format.h"
#include "server/protocol.h"

// Keyed by the bare code; emplace keeps a name already entered, so calling fillCommandNames twice
// changes nothing.
std::map<int32_t, std::string> commandNames;

namespace {

// Pairs a code with its description so VOCABULARY can list only the named codes and buildTable can
// place each one at its own index.
struct NamedCode {
    uint8_t code;
    CommandInfo info;
};

// In the order in which the names are entered into commandNames.
constexpr NamedCode VOCABULARY[] = {
    {SET_POINT, {"SET_POINT", CommandKind::points, 1}},
    {SET_POINT_R, {"SET_POINT_R", CommandKind::points, 1}},
    {SET_PEN, {"SET_PEN", CommandKind::points, 1}},
    {SET_PEN_R, {"SET_PEN_R", CommandKind::points, 1}},
    {SET_PENIN, {"SET_PENIN", CommandKind::points, 2}},
    {SET_PENIN_R, {"SET_PENIN_R", CommandKind::points, 2}},
    {SET_PENKI, {"SET_PENKI", CommandKind::points, 1}},
    {SET_PENKI_R, {"SET_PENKI_R", CommandKind::points, 1}},
    {SET_LINE, {"SET_LINE", CommandKind::points, 2}},
    {SET_LINE_R, {"SET_LINE_R", CommandKind::points, 2}},
    {SET_RECT_N, {"SET_RECT_N", CommandKind::points, 2}},
    {SET_RECT_N_R, {"SET_RECT_N_R", CommandKind::points, 2}},
    {SET_RECT_T, {"SET_RECT_T", CommandKind::points, 2}},
    {SET_RECT_T_R, {"SET_RECT_T_R", CommandKind::points, 2}},
    {SET_OVAL_N, {"SET_OVAL_N", CommandKind::points, 2}},
    {SET_OVAL_N_R, {"SET_OVAL_N_R", CommandKind::points, 2}},
    {SET_OVAL_T, {"SET_OVAL_T", CommandKind::points, 2}},
    {SET_OVAL_T_R, {"SET_OVAL_T_R", CommandKind::points, 2}},
    {SET_BEZIER, {"SET_BEZIER", CommandKind::points, 4}},
    {ALL_CLEAR, {"ALL_CLEAR", CommandKind::clear, 0}},
    {CNG_WIDTH, {"CNG_WIDTH", CommandKind::attribute, 0, &MemberSlot::penWidth}},
    {CNG_FORECOLOR, {"CNG_FORECOLOR", CommandKind::attribute, 0, &MemberSlot::foreColor}},
    {CNG_BACKCOLOR, {"CNG_BACKCOLOR", CommandKind::attribute, 0, &MemberSlot::backColor}},
    // CUT is named for the debug lines but is not relayed: the leave handles it.
    {CUT, {"CUT", CommandKind::none, 0}},
};

// Each slot starts as a default CommandInfo (kind none, no name), so unlisted codes such as 19 to
// 30 are not relayed. For example, CNG_FORECOLOR's entry lands at index 42.
constexpr std::array<CommandInfo, CODE_MASK + 1> buildTable() {
    std::array<CommandInfo, CODE_MASK + 1> table{};
    for (const auto& entry : VOCABULARY) {
        table[entry.code] = entry.info;
    }
    return table;
}

// Built at compile time, so lookups never depend on static initialisation order.
constexpr auto COMMANDS = buildTable();

// SET_BEZIER's four points, the most any entry has, exactly fill MAX_PAYLOAD.
static_assert(POINT_SIZE * 4 == MAX_PAYLOAD);
// The log header's pen records are the relayed attribute commands.
static_assert(LOG_PEN_WIDTH_CODE == CNG_WIDTH && LOG_FORE_COLOR_CODE == CNG_FORECOLOR &&
              LOG_BACK_COLOR_CODE == CNG_BACKCOLOR && LOG_SLOT_SHIFT == SLOT_SHIFT);

}  // namespace

// Example: SET_LINE has pointCount 2, giving 2 * POINT_SIZE bytes. Clear and none kinds carry no
// payload.
int payloadSize(const CommandInfo& info) {
    switch (info.kind) {
        case CommandKind::points:
            return info.pointCount * POINT_SIZE;
        case CommandKind::attribute:
            return 1;
        default:
            return 0;
    }
}

// The mask drops any bits above CODE_MASK, such as the slot number, so any byte indexes inside the
// table.
const CommandInfo& commandInfo(uint8_t code) {
    return COMMANDS[code & CODE_MASK];
}

// There is no mask here, so a byte with bits above CODE_MASK is rejected. CUT is listed with kind
// none and also gives false.
bool isRelayedCommand(uint8_t code) {
    return code <= CODE_MASK && COMMANDS[code].kind != CommandKind::none;
}

void fillCommandNames() {
    for (const auto& entry : VOCABULARY) {
        commandNames.emplace(entry.code, entry.info.name);
    }
}
