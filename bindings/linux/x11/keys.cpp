#include "x11desk/keys.h"

#include <array>
#include <map>
#include <string_view>
#include <utility>

#include <X11/keysym.h>

#include "native/input.h"

namespace ovrin::x11 {

namespace {

// Key names as the key-expression table spells them; the codes come from that table, so
// the two cannot disagree. One name per key is enough.
constexpr std::pair<std::string_view, Keysym> kNamedKeysyms[] = {
    {"a", XK_a}, {"b", XK_b}, {"c", XK_c}, {"d", XK_d}, {"e", XK_e}, {"f", XK_f}, {"g", XK_g},
    {"h", XK_h}, {"i", XK_i}, {"j", XK_j}, {"k", XK_k}, {"l", XK_l}, {"m", XK_m}, {"n", XK_n},
    {"o", XK_o}, {"p", XK_p}, {"q", XK_q}, {"r", XK_r}, {"s", XK_s}, {"t", XK_t}, {"u", XK_u},
    {"v", XK_v}, {"w", XK_w}, {"x", XK_x}, {"y", XK_y}, {"z", XK_z},
    {"0", XK_0}, {"1", XK_1}, {"2", XK_2}, {"3", XK_3}, {"4", XK_4}, {"5", XK_5}, {"6", XK_6},
    {"7", XK_7}, {"8", XK_8}, {"9", XK_9},
    {"=", XK_equal}, {"-", XK_minus}, {"]", XK_bracketright}, {"[", XK_bracketleft},
    {"'", XK_apostrophe}, {";", XK_semicolon}, {"\\", XK_backslash}, {",", XK_comma},
    {"/", XK_slash}, {".", XK_period}, {"`", XK_grave},
    {"return", XK_Return}, {"tab", XK_Tab}, {"space", XK_space},
    // The macOS delete key erases backwards; forward delete is the other one.
    {"delete", XK_BackSpace}, {"forwarddelete", XK_Delete}, {"escape", XK_Escape},
    {"home", XK_Home}, {"end", XK_End}, {"pageup", XK_Prior}, {"pagedown", XK_Next},
    {"left", XK_Left}, {"right", XK_Right}, {"down", XK_Down}, {"up", XK_Up},
    {"f1", XK_F1}, {"f2", XK_F2}, {"f3", XK_F3}, {"f4", XK_F4}, {"f5", XK_F5}, {"f6", XK_F6},
    {"f7", XK_F7}, {"f8", XK_F8}, {"f9", XK_F9}, {"f10", XK_F10}, {"f11", XK_F11}, {"f12", XK_F12},
};

}  // namespace

std::optional<Keysym> keysym_of_code(std::uint16_t code) {
    static const std::map<std::uint16_t, Keysym> by_code = [] {
        std::map<std::uint16_t, Keysym> m;
        for (const auto& [name, sym] : kNamedKeysyms)
            if (const auto c = input::key_code(name)) m.emplace(*c, sym);
        return m;
    }();
    const auto it = by_code.find(code);
    if (it == by_code.end()) return std::nullopt;
    return it->second;
}

Keysym keysym_of_char(char32_t c) {
    switch (c) {
        case U'\n':
        case U'\r': return XK_Return;
        case U'\t': return XK_Tab;
        case U'\b': return XK_BackSpace;
        case 0x7F: return XK_Delete;
        default: break;
    }
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x1000000 + static_cast<Keysym>(c);
}

std::vector<Keysym> modifier_keysyms(std::uint64_t flags) {
    std::vector<Keysym> out;
    if (flags & (input::kFlagCommand | input::kFlagControl)) out.push_back(XK_Control_L);
    if (flags & input::kFlagOption) out.push_back(XK_Alt_L);
    if (flags & input::kFlagShift) out.push_back(XK_Shift_L);
    return out;
}

std::u32string code_points(const std::u16string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

}  // namespace ovrin::x11
