#include "app/screenshot.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "app/image.h"
#include "app/snapshot.h"
#include "core/text.h"
#include "posix/files.h"

namespace ovrin {

namespace {

// Where the captured image lies on the screen: its top-left corner in screen points and
// how many pixels one point is (a window's capture holds just the window, which the
// screen's left and top edges may cut).
struct Placement {
    double x = 0;
    double y = 0;
    double scale = 1;
};

// The window a capture of `app` shows: the largest one, as the capture picks it.
Result<WindowInfo> captured_window(Platform& platform, const std::string& app) {
    std::optional<WindowInfo> best;
    double best_area = 0;
    for (WindowInfo& w : TRY(platform.windows(app))) {
        if (!w.position || !w.size || w.minimized.value_or(false)) continue;
        const double area = w.size->width * w.size->height;
        if (area > best_area) {
            best_area = area;
            best = std::move(w);
        }
    }
    if (!best) return fail(Error::platform(fmt::format("{} has no window on the screen to capture", quote(app))));
    return std::move(*best);
}

PixelRect on_image(const Point& at, const Size& size, const Placement& p) {
    return {(at.x - p.x) * p.scale, (at.y - p.y) * p.scale, size.width * p.scale, size.height * p.scale};
}

// The node at a snapshot reference's path from the root.
const AccessibilityNode* at_path(const AccessibilityNode& root, const std::vector<std::size_t>& path) {
    const AccessibilityNode* node = &root;
    for (std::size_t i : path) {
        if (i >= node->children.size()) return nullptr;
        node = &node->children[i];
    }
    return node;
}

std::uint64_t ref_number(const std::string& ref) {
    std::uint64_t n = 0;
    std::from_chars(ref.data() + std::min<std::size_t>(1, ref.size()), ref.data() + ref.size(), n);
    return n;
}

std::string label_of(const AccessibilityNode& node) { return node.name ? quote(*node.name) : "element"; }

}  // namespace

Result<Screenshot> take_screenshot(Platform& platform, const std::string& path, const ScreenshotOptions& options,
                                   Duration timeout) {
    std::optional<std::string> app = options.app;
    if (!app && options.element) app = options.element->selectors.front().app;
    if (!app && (options.element || options.mark))
        return fail(Error::platform(
            "cropping to an element or marking references needs the application whose window to capture: give "
            "--app (or a reference from a snapshot of one application)"));

    std::optional<AccessibilityNode> element;
    if (options.element) {
        element = TRY(find_element(platform, *options.element, timeout));
        if (!element->position || !element->size || element->size->width <= 0 || element->size->height <= 0)
            return fail(Error::platform(fmt::format("{} has no place on the screen to crop to", label_of(*element))));
    }
    Screenshot shot;
    shot.captured = TRY(platform.perform(ScreenshotAction{path, app}));
    // Only a crop to an element and marks need to know where the image lies.
    std::optional<WindowInfo> window;
    if (element || options.mark) window = TRY(captured_window(platform, *app));
    Image image = TRY([&]() -> Result<Image> {
        auto read = posix::read_png(path);
        if (!read) return fail(Error::io(read.error()));
        return std::move(*read);
    }());

    Placement place;
    if (window) {
        place.x = std::max(window->position->x, 0.0);
        place.y = std::max(window->position->y, 0.0);
        const double shown = window->position->x + window->size->width - place.x;
        if (shown > 0) place.scale = image.width / shown;
    }
    bool changed = false;
    if (element) {
        const PixelRect wanted = on_image(*element->position, *element->size, place);
        const PixelRect r = clip(wanted, image);
        if (r.width <= 0 || r.height <= 0)
            return fail(Error::platform(fmt::format(
                "{} is off the screen (at {}, {}, {} by {}): scroll it into view first", label_of(*element),
                format_number(element->position->x), format_number(element->position->y),
                format_number(element->size->width), format_number(element->size->height))));
        image = crop(image, r);
        // Points now count from the crop's corner.
        place.x += r.x / place.scale;
        place.y += r.y / place.scale;
        changed = true;
    }
    if (image.width > options.max_width || image.height > options.max_height) {
        const std::uint32_t before = image.width;
        image = scale_down(image, options.max_width, options.max_height);
        place.scale *= static_cast<double>(image.width) / before;
        changed = true;
    }

    if (options.mark) {
        AccessibilityNode root = TRY(platform.tree(app, std::nullopt));
        SnapshotResult snap = create_snapshot(root, app, true, false, false, &platform);
        // Saved like a snapshot's: the model answers with a reference it sees.
        TRY(save_refs(snap.refs, app));
        std::vector<std::pair<std::uint64_t, Mark>> marks;
        for (const auto& [ref, entry] : snap.refs) {
            const AccessibilityNode* node = at_path(root, entry.path);
            if (!node || !node->position || !node->size) continue;
            marks.push_back({ref_number(ref), Mark{on_image(*node->position, *node->size, place), "@" + ref}});
        }
        std::ranges::sort(marks, {}, &std::pair<std::uint64_t, Mark>::first);
        std::vector<Mark> drawn;
        for (auto& [n, m] : marks) {
            const PixelRect r = clip(m.rect, image);
            if (r.width > 0 && r.height > 0) drawn.push_back(std::move(m));
        }
        draw_marks(image, drawn);
        shot.marked = drawn.size();
        changed = true;
    }
    if (changed) {
        auto bytes = posix::encode_png(image);
        if (!bytes) return fail(Error::io(bytes.error()));
        if (auto written = posix::write_file_replacing(path, *bytes, posix::FileMode::like_existing); !written)
            return fail(Error::io(fmt::format("cannot write {}: {}", path, written.error().message())));
    }
    shot.width = image.width;
    shot.height = image.height;
    return shot;
}

}  // namespace ovrin
