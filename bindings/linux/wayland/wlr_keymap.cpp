#include "wlrdesk/wlr_keymap.h"

#include <algorithm>

#include <fmt/format.h>
#include <xkbcommon/xkbcommon.h>

#include "x11desk/keys.h"

namespace ovrin::wayland {

namespace {

struct ModifierKey {
    unsigned long keysym;
    const char* real_modifier;  // xkb's name for the core modifier it sets
    std::uint32_t bit;          // that modifier's fixed index in every xkb keymap
};

constexpr ModifierKey kModifiers[] = {
    {XKB_KEY_Shift_L, "Shift", 1u << 0},   {XKB_KEY_Shift_R, "Shift", 1u << 0},
    {XKB_KEY_Control_L, "Control", 1u << 2}, {XKB_KEY_Control_R, "Control", 1u << 2},
    {XKB_KEY_Alt_L, "Mod1", 1u << 3},      {XKB_KEY_Alt_R, "Mod1", 1u << 3},
    {XKB_KEY_Super_L, "Mod4", 1u << 6},    {XKB_KEY_Super_R, "Mod4", 1u << 6},
};

std::string key_name(std::size_t index) { return fmt::format("K{}", index + 9); }

}  // namespace

Keymap::Keymap() {
    for (char32_t c = 0x20; c <= 0x7E; ++c) push(x11::keysym_of_char(c));
    for (char32_t c : {U'\n', U'\t', U'\b', char32_t{0x7F}}) push(x11::keysym_of_char(c));
    // The key table's named keys: every code it knows, asked for its keysym.
    for (std::uint32_t code = 0; code <= 0xFFFF; ++code)
        if (const auto sym = x11::keysym_of_code(static_cast<std::uint16_t>(code))) push(*sym);
    for (const auto& m : kModifiers) push(m.keysym);
}

void Keymap::push(unsigned long keysym) {
    if (keysym == XKB_KEY_NoSymbol || index_.contains(keysym)) return;
    index_.emplace(keysym, static_cast<std::uint32_t>(keysyms_.size()));
    keysyms_.push_back(keysym);
}

std::size_t Keymap::missing(std::span<const unsigned long> keysyms) const {
    std::map<unsigned long, bool> fresh;
    for (const auto k : keysyms)
        if (k != XKB_KEY_NoSymbol && !index_.contains(k)) fresh.emplace(k, true);
    return fresh.size();
}

bool Keymap::add(std::span<const unsigned long> keysyms) {
    if (keysyms_.size() + missing(keysyms) > kMaxKeys) return false;
    for (const auto k : keysyms) push(k);
    return true;
}

std::optional<std::uint32_t> Keymap::code_of(unsigned long keysym) const {
    const auto it = index_.find(keysym);
    if (it == index_.end()) return std::nullopt;
    return it->second + 1;  // xkb code 9 + i is Linux code 1 + i
}

std::uint32_t Keymap::modifier_bit(unsigned long keysym) {
    for (const auto& m : kModifiers)
        if (m.keysym == keysym) return m.bit;
    return 0;
}

std::uint32_t Keymap::modifiers_held(std::span<const std::uint32_t> codes) const {
    std::uint32_t mask = 0;
    for (const auto& m : kModifiers)
        if (const auto c = code_of(m.keysym); c && std::ranges::find(codes, *c) != codes.end()) mask |= m.bit;
    return mask;
}

std::string Keymap::text() const {
    std::string out = "xkb_keymap {\n";
    out += fmt::format("xkb_keycodes \"ovrin\" {{\n minimum = 8;\n maximum = {};\n", keysyms_.size() + 8 + 1);
    for (std::size_t i = 0; i < keysyms_.size(); ++i) out += fmt::format(" <{}> = {};\n", key_name(i), i + 9);
    out += "};\n";
    out += "xkb_types \"ovrin\" {\n type \"ONE_LEVEL\" {\n  modifiers = none;\n  level_name[Level1] = \"Any\";\n };\n};\n";
    // The modifier keys set their modifier for consumers that track state from keys; the
    // session also sends the modifier state itself.
    out += "xkb_compat \"ovrin\" {\n";
    for (const auto& m : kModifiers)
        if (index_.contains(m.keysym)) {
            char name[64];
            xkb_keysym_get_name(static_cast<xkb_keysym_t>(m.keysym), name, sizeof name);
            out += fmt::format(" interpret {} {{ action = SetMods(modifiers={}); }};\n", name, m.real_modifier);
        }
    out += "};\n";
    out += "xkb_symbols \"ovrin\" {\n";
    for (std::size_t i = 0; i < keysyms_.size(); ++i) {
        char name[64];
        // Names xkb reads back as the same keysym: "a", "Return", "U20AC", or "0x..." for
        // one without a name.
        const bool named = xkb_keysym_get_name(static_cast<xkb_keysym_t>(keysyms_[i]), name, sizeof name) > 0;
        out += fmt::format(" key <{}> {{ [ {} ] }};\n", key_name(i),
                           named ? std::string(name) : fmt::format("0x{:08x}", keysyms_[i]));
    }
    for (const auto& m : kModifiers)
        if (const auto it = index_.find(m.keysym); it != index_.end())
            out += fmt::format(" modifier_map {} {{ <{}> }};\n", m.real_modifier, key_name(it->second));
    out += "};\n};\n";
    out.push_back('\0');
    return out;
}

}  // namespace ovrin::wayland
