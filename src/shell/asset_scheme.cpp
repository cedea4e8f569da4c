// Serving the embedded files on the shell's own scheme.
#include "shell/content_type.hpp"
#include "shell/web_shell.hpp"

#include <vector>

namespace clw::shell {

namespace {

// This is also the scheme part of kOrigin in bridge_script.hpp, so the two must change together.
constexpr const char* kScheme = "clipwarden";

// Takes over the caller's reference to `bytes` and drops it at the end, so a caller must not
// release it again. The stream holds a reference of its own, which keeps the data alive while the
// response is read.
void finish(WebKitURISchemeRequest* request, GBytes* bytes, int status, const char* reason, std::string_view type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  // A string_view need not end in NUL, which the C calls below rely on, hence the copy.
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The page's own fetches read the type from the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool on_own_host(WebKitURISchemeRequest* request) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri);
  const bool own = host && std::string_view(host) == "localhost" && g_uri_get_port(uri) == -1;
  g_uri_unref(uri);
  return own;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* table = static_cast<const AssetTable*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto bytes = on_own_host(request) && path ? table->fetch(path) : std::nullopt;
  if (!bytes) return finish(request, g_bytes_new(nullptr, 0), 404, "Not Found", "text/plain");
  // The buffer moves into the response without another copy.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  // The vector itself lives on the heap and is deleted with the last reference to the GBytes, so
  // the data pointer stays valid after `serve` returns.
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  finish(request, body, 200, "OK", content_type_for(path));
}

}  // namespace

void register_asset_scheme(WebShell& shell) {
  // The table goes in as a bare pointer with no destroy callback, so it must outlive every request
  // on this web context. The const_cast only satisfies gpointer: `serve` casts back to const and
  // never writes.
  webkit_web_context_register_uri_scheme(shell.web_context, kScheme, serve,
                                         const_cast<AssetTable*>(shell.context->assets.get()), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace clw::shell
