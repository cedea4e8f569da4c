// Stand-in for a file manager on the session bus: owns org.freedesktop.FileManager1, appends
// every ShowItems call to the file named by its argument (startup id, then the URIs, tab
// separated, one call per line) and answers it; with a second argument "--never-answer" it
// records the calls and leaves them waiting, as a hung file manager does. Prints "ready" once it
// owns the name.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
  </interface>
</node>)";

const char* record_path = nullptr;
bool never_answer = false;

void record_show_items(GVariant* parameters) {
  GVariantIter* uris = nullptr;
  const gchar* startup_id = nullptr;
  g_variant_get(parameters, "(as&s)", &uris, &startup_id);
  std::string line = startup_id;
  const gchar* uri = nullptr;
  while (g_variant_iter_loop(uris, "&s", &uri)) line += std::string("\t") + uri;
  g_variant_iter_free(uris);
  if (FILE* record = std::fopen(record_path, "a")) {
    std::fprintf(record, "%s\n", line.c_str());
    std::fclose(record);
  }
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "ShowItems") == 0) record_show_items(parameters);
  if (never_answer) return;  // the invocation is kept, unanswered, until the process ends
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};

void on_bus_acquired(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* node = static_cast<GDBusNodeInfo*>(data);
  g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer) {
  std::printf("name lost\n");
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  record_path = argv[1];
  never_answer = argc == 3 && std::string(argv[2]) == "--never-answer";
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus_acquired,
                 on_name_acquired, on_name_lost, node, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
