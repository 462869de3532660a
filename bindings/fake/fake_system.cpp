#include "fake/fake_system.h"

#include <unistd.h>

#include <thread>

#include "fake/fake_desktop.h"

namespace ovrin::sys {

using fake::FakeElement;
using fake::json;
using fake::make_element;

namespace {

const FakeElement* as_fake(const Element& e) { return dynamic_cast<const FakeElement*>(e.get()); }
std::shared_ptr<const FakeElement> fake_of(const Element& e) { return std::dynamic_pointer_cast<const FakeElement>(e); }

}  // namespace

FakeSystem::FakeSystem(std::filesystem::path desktop_file) : d_(std::make_unique<fake::Desktop>()) {
    d_->file = std::move(desktop_file);
    std::lock_guard lock(d_->mutex);
    d_->refresh();
}

FakeSystem::~FakeSystem() = default;

const std::filesystem::path& FakeSystem::desktop_file() const { return d_->file; }

std::filesystem::path FakeSystem::events_file() {
    std::lock_guard lock(d_->mutex);
    d_->refresh();
    return d_->events_path();
}

std::optional<std::string> FakeSystem::load_error() {
    std::lock_guard lock(d_->mutex);
    d_->refresh();
    return d_->load_error;
}

bool FakeSystem::is_trusted() {
    std::lock_guard lock(d_->mutex);
    d_->refresh();
    return d_->trusted();
}

Element FakeSystem::system_wide() {
    auto e = std::make_shared<FakeElement>();
    e->system_wide = true;
    return e;
}

Element FakeSystem::application(std::int32_t pid) { return make_element(pid, {}); }

AxResult<Value> FakeSystem::copy_attribute(const Element& e, std::string_view attr) {
    auto fe = fake_of(e);
    if (!fe) return std::unexpected(kAxIllegalArgument);
    std::lock_guard lock(d_->mutex);
    d_->refresh();
    return d_->read(fe, attr);
}

std::optional<std::vector<Value>> FakeSystem::copy_attributes(const Element& e,
                                                              const std::vector<std::string>& attrs) {
    auto fe = fake_of(e);
    if (!fe) return std::nullopt;
    std::lock_guard lock(d_->mutex);
    d_->refresh();
    if (!d_->trusted()) return std::nullopt;
    if (!fe->system_wide) {
        json* el = d_->locate(*fe);
        if (!el) return std::nullopt;
        if (auto nb = el->find("no_batch"); nb != el->end() && nb->is_boolean() && nb->get<bool>())
            return std::nullopt;
    }
    std::vector<Value> out;
    out.reserve(attrs.size());
    for (const auto& a : attrs) out.push_back(d_->read(fe, a).value_or(Value(OtherValue{})));
    return out;
}

AxResult<std::int32_t> FakeSystem::pid_of(const Element& e) {
    const FakeElement* fe = as_fake(e);
    if (!fe || fe->system_wide) return std::unexpected(kAxIllegalArgument);
    std::lock_guard lock(d_->mutex);
    d_->refresh();
    if (!d_->locate(*fe)) return std::unexpected(kAxInvalidElement);
    return fe->pid;
}

AxResult<void> FakeSystem::set_attribute(const Element& e, std::string_view attr, const Value& v) {
    const FakeElement* fe = as_fake(e);
    if (!fe) return std::unexpected(kAxIllegalArgument);
    std::lock_guard lock(d_->mutex);
    fake::Desktop::FileLock file_lock(d_->file);
    d_->refresh();
    return d_->set(*fe, attr, v);
}

AxResult<void> FakeSystem::perform_action(const Element& e, std::string_view action) {
    const FakeElement* fe = as_fake(e);
    if (!fe) return std::unexpected(kAxIllegalArgument);
    std::lock_guard lock(d_->mutex);
    fake::Desktop::FileLock file_lock(d_->file);
    d_->refresh();
    return d_->perform(*fe, action);
}

// An element is the JSON object it stands for: a "same_as" entry is the element it
// names, however it was reached. Elements that no longer exist compare by their place.
bool FakeSystem::same_element(const Element& a, const Element& b) {
    const FakeElement* fa = as_fake(a);
    const FakeElement* fb = as_fake(b);
    if (!fa || !fb) return fa == fb;
    if (fa->system_wide || fb->system_wide) return fa->system_wide == fb->system_wide;
    if (fa->pid != fb->pid) return false;
    // Against the desktop as last read, without looking for a newer file: a walk's set
    // of elements must see one desktop, or equal elements could hash apart.
    std::lock_guard lock(d_->mutex);
    const json* ja = d_->locate(*fa);
    const json* jb = d_->locate(*fb);
    if (ja || jb) return ja == jb;
    return fa->path() == fb->path();
}

std::size_t FakeSystem::element_hash(const Element& e) {
    const FakeElement* fe = as_fake(e);
    if (!fe) return 0;
    if (fe->system_wide) return 0x9e3779b9u;
    std::lock_guard lock(d_->mutex);
    std::size_t h = std::hash<std::int32_t>{}(fe->pid);
    if (const json* at = d_->locate(*fe)) return h ^ std::hash<const void*>{}(at);
    for (std::size_t i : fe->path()) h = h * 1099511628211u ^ i;
    return h;
}

std::int32_t FakeSystem::own_pid() { return static_cast<std::int32_t>(::getpid()); }

std::vector<WindowDescription> FakeSystem::window_list() {
    std::lock_guard lock(d_->mutex);
    d_->refresh();
    return d_->windows();
}

bool FakeSystem::event_source_available() { return true; }

bool FakeSystem::post_mouse(const MouseEvent& e) {
    std::lock_guard lock(d_->mutex);
    fake::Desktop::FileLock file_lock(d_->file);
    d_->refresh();
    return fake::post_mouse(*d_, e);
}

bool FakeSystem::post_key(const KeyEvent& e) {
    std::lock_guard lock(d_->mutex);
    fake::Desktop::FileLock file_lock(d_->file);
    d_->refresh();
    return fake::post_key(*d_, e);
}

bool FakeSystem::post_scroll(const ScrollEvent& e) {
    std::lock_guard lock(d_->mutex);
    d_->refresh();
    fake::post_scroll(*d_, e);
    return true;
}

namespace {

// A service's refusal, shown the way the tool that a Mac runs for it would show it.
template <class T>
ServiceResult<T> shown(ServiceResult<T> r) {
    if (!r && !r.error().reason.empty()) {
        const std::string line = r.error().reason + "\n";
        [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
    }
    return r;
}

}  // namespace

// Every service is one read-modify-write of the desktop under its lock.
template <class F>
auto FakeSystem::locked(F&& f) {
    std::lock_guard lock(d_->mutex);
    fake::Desktop::FileLock file_lock(d_->file);
    d_->refresh();
    return f(*d_);
}

ServiceResult<void> FakeSystem::activate(std::string_view app) {
    return locked([&](fake::Desktop& d) { return fake::activate(d, app); });
}

ServiceResult<void> FakeSystem::quit(std::string_view app) {
    return locked([&](fake::Desktop& d) { return fake::quit(d, app); });
}

ServiceResult<std::string> FakeSystem::frontmost() {
    return locked([&](fake::Desktop& d) { return fake::frontmost(d); });
}

ServiceResult<void> FakeSystem::open(std::string_view app) {
    return shown(locked([&](fake::Desktop& d) { return fake::open(d, app); }));
}

ServiceResult<void> FakeSystem::capture(const std::string& path, std::optional<std::uint32_t> window) {
    return shown(locked([&](fake::Desktop& d) { return fake::capture(d, path, window); }));
}

ServiceResult<void> FakeSystem::set_clipboard(std::string_view text) {
    return locked([&](fake::Desktop& d) { return fake::set_clipboard(d, text); });
}

ServiceResult<std::string> FakeSystem::clipboard() {
    return locked([&](fake::Desktop& d) { return fake::clipboard(d); });
}

ServiceResult<std::vector<ProcessInfo>> FakeSystem::processes() {
    return locked([&](fake::Desktop& d) { return fake::processes(d); });
}

void FakeSystem::sleep(std::chrono::milliseconds d) {
    {
        std::lock_guard lock(d_->mutex);
        d_->slept += d;
        if (d_->virtual_sleep) return;
    }
    std::this_thread::sleep_for(d);
}

void FakeSystem::use_virtual_sleep() {
    std::lock_guard lock(d_->mutex);
    d_->virtual_sleep = true;
}

std::chrono::milliseconds FakeSystem::slept() {
    std::lock_guard lock(d_->mutex);
    return d_->slept;
}

}  // namespace ovrin::sys
