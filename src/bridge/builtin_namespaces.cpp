/*
 * Answers commands that arrive under a namespace, with call.command holding the part of the key
 * after the bar. Each handler here resolves before it returns and leaves right after an answer, so
 * a call gets exactly one. An unknown command ends in the same command_not_found text in all three
 * classes. The caller of builtin_namespaces owns the objects and must keep them alive while a
 * router points at them.
 */
#include "bridge/builtin_namespaces.h"

#include "bridge/arguments.h"

namespace kalvoren::bridge {

namespace {

class ResourcesNamespace final : public CommandNamespace {
 public:
  std::string_view name() const override { return "resources"; }
  void invoke(CallContext& context, const Invocation& call, Resolver resolve) override {
    if (call.command != "close") return resolve(std::unexpected(command_not_found(call.command)));
    // A failure's text from the argument check becomes the call's answer unchanged.
    const auto rid = Arguments(call.args, call.command).required_u32("rid");
    if (!rid) return resolve(std::unexpected(rid.error()));
    // The calling window's label picks the table, so a page names its resources by ids of its own
    // window.
    const auto table = context.runtime.resources(call.window_label);
    if (!table) return resolve(std::unexpected(std::string(kWindowNotFound)));
    const auto closed = table->close(*rid);
    if (!closed) return resolve(std::unexpected(closed.error()));
    // Closing yields no value, so success is sent as JSON null.
    resolve(Json(nullptr));
  }
};

class AppNamespace final : public CommandNamespace {
 public:
  explicit AppNamespace(const base::PackageInfo& package) : package_(package) {}
  std::string_view name() const override { return "app"; }
  void invoke(CallContext&, const Invocation& call, Resolver resolve) override {
    if (call.command == "version") return resolve(Json(package_.version));
    if (call.command == "name") return resolve(Json(package_.product_name));
    if (call.command == "identifier") return resolve(Json(package_.identifier));
    if (call.command == "bundle_type") return resolve(Json("app"));
    if (call.command == "supports_multiple_windows") return resolve(Json(true));
    if (call.command == "platform_version") return resolve(Json(package_.version));
    resolve(std::unexpected(command_not_found(call.command)));
  }

 private:
  // Held by value, so the answers do not depend on the caller's object after construction.
  base::PackageInfo package_;
};

// A namespace whose commands are not built on this platform layer.
class UnbuiltNamespace final : public CommandNamespace {
 public:
  explicit UnbuiltNamespace(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void invoke(CallContext&, const Invocation& call, Resolver resolve) override {
    resolve(std::unexpected(command_not_found(call.command)));
  }

 private:
  // name() returns a view of this string, which is valid only while the object lives.
  std::string name_;
};

}  // namespace

std::vector<std::unique_ptr<CommandNamespace>> builtin_namespaces(const base::PackageInfo& package) {
  std::vector<std::unique_ptr<CommandNamespace>> out;
  out.push_back(std::make_unique<ResourcesNamespace>());
  out.push_back(std::make_unique<AppNamespace>(package));
  for (const char* name : {"event", "image", "menu", "path", "tray", "webview"})
    out.push_back(std::make_unique<UnbuiltNamespace>(name));
  return out;
}

}  // namespace kalvoren::bridge
