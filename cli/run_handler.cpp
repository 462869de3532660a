// `run`: reads a workflow file, validates it (--dry-run) or executes its steps.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "cli/handlers.h"
#include "app/workflow.h"

namespace ovrin::cli {
namespace {

Result<std::string> read_text_file(const std::string& path) {
    auto os_error = [&path] {
        return fail(Error::io(path + ": " + std::error_code(errno, std::generic_category()).message()));
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return os_error();
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
    if (std::ferror(f.get())) return os_error();
    if (!valid_utf8(text)) return fail(Error::io(path + ": stream did not contain valid UTF-8"));
    return text;
}

}  // namespace

RunOutcome handle_run(const RunArgs& args, const Context& ctx) {
    std::string text = TRY(read_text_file(args.file));
    Workflow workflow = TRY(parse_workflow(text));
    if (args.dry_run) {
        nlohmann::ordered_json summary;
        summary["app"] = workflow.app ? nlohmann::ordered_json(*workflow.app) : nlohmann::ordered_json(nullptr);
        summary["steps"] = workflow.steps.size();
        summary["valid"] = true;
        TRY(ctx.out.print(summary));
        return {};
    }
    std::string warnings;
    auto results = execute(ctx.platform, workflow, args.app, ctx.timeout, real_clock(), &warnings);
    if (!warnings.empty()) ctx.out.write_error(warnings);
    if (!results) return std::unexpected(Error::platform("workflow failed: " + results.error().message()));
    TRY(ctx.out.print(to_json(*results)));
    return {};
}

}  // namespace ovrin::cli
