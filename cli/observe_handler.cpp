// `observe`: the interactive tree explorer. The state and key handling live in
// app/observe.cpp; this file owns the terminal: set-up, drawing and key events.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

#include "core/text.h"
#include "cli/handlers.h"
#include "app/observe.h"
#include "posix/terminal.h"

namespace ovrin::cli {
namespace {

using observe::AppState;
using observe::Clock;
using observe::Key;
using observe::KeyOutcome;

enum ColorPair : short { kBar = 1, kSelected = 2, kHit = 3 };

// The screen ncurses draws on; restores the terminal (raw mode off, alternate screen
// left) when it goes away, whatever ended the loop.
class Terminal {
public:
    static Result<Terminal> open() {
        if (int err = posix::standard_input_terminal_error()) {
            return fail(Error::platform(std::string("failed to enable raw mode: ") + std::strerror(err)));
        }
        if (int err = posix::standard_output_terminal_error()) {
            return fail(Error::platform(std::string("failed to enter alternate screen: ") + std::strerror(err)));
        }
        SCREEN* screen = newterm(nullptr, stdout, stdin);
        if (screen == nullptr) {
            const char* term = std::getenv("TERM");
            return fail(Error::platform(std::string("failed to create terminal: unknown terminal type '") +
                                        (term ? term : "") + "'"));
        }
        Terminal t(screen);
        if (raw() == ERR) return fail(Error::platform("failed to enable raw mode: the terminal refused it"));
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        // Escape must answer at once, not after the default second spent waiting for
        // the rest of an arrow key's sequence.
        set_escdelay(25);
        curs_set(0);
        t.setup_colors();
        return t;
    }

    Terminal(Terminal&& other) noexcept : screen_(other.screen_), colors_(other.colors_) { other.screen_ = nullptr; }
    Terminal& operator=(Terminal&&) = delete;
    ~Terminal() {
        if (screen_ == nullptr) return;
        endwin();
        delscreen(screen_);
    }

    bool colors() const { return colors_; }

private:
    explicit Terminal(SCREEN* screen) : screen_(screen) {}

    void setup_colors() {
        if (!has_colors() || start_color() == ERR) return;
        use_default_colors();
        const short grey = COLORS >= 256 ? 236 : COLORS >= 16 ? 8 : COLOR_BLACK;
        init_pair(kBar, COLOR_WHITE, grey);
        init_pair(kSelected, COLOR_WHITE, COLOR_BLUE);
        init_pair(kHit, COLOR_YELLOW, -1);
        colors_ = true;
    }

    SCREEN* screen_;
    bool colors_ = false;
};

// Draws `text` on row `y`, cut to the screen width and padded to fill it; control
// characters show as U+FFFD so a name with a line feed cannot break the layout.
void draw_line(int y, std::string_view text, attr_t attrs, int width) {
    std::wstring line;
    int used = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        wchar_t c = static_cast<wchar_t>(next_char(text, pos));
        int w = wcwidth(c);
        if (w < 0) {
            c = L'\uFFFD';
            w = 1;
        }
        if (used + w > width) break;
        line += c;
        used += w;
    }
    line.append(static_cast<std::size_t>(std::max(width - used, 0)), L' ');
    attrset(attrs);
    // Writing the bottom-right cell reports ERR once the cursor cannot advance; the
    // character is drawn all the same.
    mvaddnwstr(y, 0, line.c_str(), static_cast<int>(line.size()));
    attrset(A_NORMAL);
}

Result<void> render(AppState& state, const Terminal& term) {
    erase();
    int height = 0, width = 0;
    getmaxyx(stdscr, height, width);
    const attr_t bar = term.colors() ? COLOR_PAIR(kBar) : A_REVERSE;
    const attr_t selected = term.colors() ? COLOR_PAIR(kSelected) : A_REVERSE;
    const attr_t hit = term.colors() ? COLOR_PAIR(kHit) : A_BOLD;

    draw_line(0, observe::header_text(state, Clock::now()), bar, width);
    const int list_height = std::max(height - 2, 0);
    state.keep_selection_in_view(static_cast<std::size_t>(list_height));
    for (int i = 0; i < list_height; ++i) {
        const std::size_t index = state.scroll + static_cast<std::size_t>(i);
        if (index >= state.flat.size()) break;
        const std::string text = observe::row_text(state.flat[index]);
        const bool is_selected = state.selected == index;
        const attr_t attrs = is_selected ? selected
                             : observe::row_is_search_hit(text, state.search) ? hit
                                                                               : A_NORMAL;
        draw_line(1 + i, (is_selected ? ">> " : "   ") + text, attrs, width);
    }
    if (height >= 2) draw_line(height - 1, observe::footer_text(state), bar, width);
    if (refresh() == ERR) return fail(Error::platform("render error: the screen could not be updated"));
    return {};
}

// A key press from ncurses; resizes and keys the explorer does not use map to Other.
Key to_key(int kind, wint_t ch) {
    if (kind == KEY_CODE_YES) {
        switch (ch) {
            case KEY_UP: return {Key::Up};
            case KEY_DOWN: return {Key::Down};
            case KEY_LEFT: return {Key::Left};
            case KEY_RIGHT: return {Key::Right};
            case KEY_ENTER: return {Key::Enter};
            case KEY_BACKSPACE: return {Key::Backspace};
            default: return {Key::Other};
        }
    }
    switch (ch) {
        case L'\r': case L'\n': return {Key::Enter};
        case 0x7f: case 0x08: return {Key::Backspace};
        case 0x1b: return {Key::Escape};
        default: break;
    }
    if (ch < 0x20) return {Key::Other};  // control combinations
    return {Key::Char, static_cast<char32_t>(ch)};
}

Result<void> event_loop(AppState& state, const Terminal& term, const ObserveArgs& args, Platform& platform,
                        sys::DesktopServices* services) {
    for (;;) {
        TRY(render(state, term));
        // Wake at least twice a second so the header's "refreshed Ns ago" keeps counting;
        // the tree is still re-read only when the interval has run out.
        const auto wait = std::min(observe::time_until_refresh(state.last_refresh, args.refresh, Clock::now()),
                                   std::chrono::milliseconds(500));
        timeout(static_cast<int>(wait.count()));
        wint_t ch = 0;
        const int kind = get_wch(&ch);
        if (kind == ERR) {
            // A closed terminal answers at once, forever: end instead of spinning.
            if (posix::standard_input_hung_up()) return fail(Error::platform("event poll error: the terminal was closed"));
            // Only a wait that ran its full course is a refresh.
            if (observe::time_until_refresh(state.last_refresh, args.refresh, Clock::now()).count() == 0) {
                state.refresh(platform, args.app, args.depth, Clock::now());
            }
            continue;
        }
        switch (state.handle_key(to_key(kind, ch))) {
            case KeyOutcome::Quit: return {};
            case KeyOutcome::Refresh: state.refresh(platform, args.app, args.depth, Clock::now()); break;
            case KeyOutcome::Copy:
                if (services)
                    observe::copy_selector(state, *services);
                else
                    state.status = "not copied: this desktop has no clipboard";
                break;
            case KeyOutcome::None: break;
        }
    }
}

}  // namespace

RunOutcome handle_observe(const ObserveArgs& args, const Context& ctx) {
    posix::Utf8Ctype locale;
    auto term = TRY(Terminal::open());
    AppState state;
    state.refresh(ctx.platform, args.app, args.depth, Clock::now());
    if (!state.flat.empty()) state.selected = 0;
    TRY(event_loop(state, term, args, ctx.platform, ctx.services));
    return {};
}

}  // namespace ovrin::cli
