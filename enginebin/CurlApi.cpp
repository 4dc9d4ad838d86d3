/*
 * Loads libcurl at run time with dlopen and fills one process-wide table of its function pointers,
 * which Curl() hands out. Load looks up each function by name into a local table and copies it
 * over the shared one only when every lookup succeeds, so a failed Load leaves the shared table as
 * it was.
 */
#include "enginebin/CurlApi.h"

#include "enginebin/FindSymbol.h"

#include <dlfcn.h>

namespace {

// Value-initialised, so every pointer is null until a successful Load copies a full table in.
CurlApi g_curl{};

} // namespace

bool CurlApi::Load(std::string* error)
{
    // The ABI this program was built against (the soname of libcurl 7 and 8).
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves the library's own symbols at load time, so a broken install fails here
    // rather than at a first call.
    if (!library) {
        // dlerror can return null, hence the "unknown" fallback.
        const char* why = dlerror();
        *error = std::string("cannot load libcurl.so.4: ") + (why ? why : "unknown");
        return false;
    }
    CurlApi api{};
    // The && chain stops at the first name that is not found; the lookups after it are not made.
    const bool found = FindSymbol(library, "libcurl", "curl_global_init", &api.global_init, error) &&
                       FindSymbol(library, "libcurl", "curl_global_cleanup", &api.global_cleanup, error) &&
                       FindSymbol(library, "libcurl", "curl_easy_init", &api.easy_init, error) &&
                       FindSymbol(library, "libcurl", "curl_easy_setopt", &api.easy_setopt, error) &&
                       FindSymbol(library, "libcurl", "curl_easy_getinfo", &api.easy_getinfo, error) &&
                       FindSymbol(library, "libcurl", "curl_easy_cleanup", &api.easy_cleanup, error) &&
                       FindSymbol(library, "libcurl", "curl_multi_init", &api.multi_init, error) &&
                       FindSymbol(library, "libcurl", "curl_multi_setopt", &api.multi_setopt, error) &&
                       FindSymbol(library, "libcurl", "curl_multi_add_handle", &api.multi_add_handle, error) &&
                       FindSymbol(library, "libcurl", "curl_multi_remove_handle", &api.multi_remove_handle, error) &&
                       FindSymbol(library, "libcurl", "curl_multi_socket_action", &api.multi_socket_action, error) &&
                       FindSymbol(library, "libcurl", "curl_multi_info_read", &api.multi_info_read, error) &&
                       FindSymbol(library, "libcurl", "curl_multi_cleanup", &api.multi_cleanup, error) &&
                       FindSymbol(library, "libcurl", "curl_share_init", &api.share_init, error) &&
                       FindSymbol(library, "libcurl", "curl_share_setopt", &api.share_setopt, error) &&
                       FindSymbol(library, "libcurl", "curl_share_cleanup", &api.share_cleanup, error) &&
                       FindSymbol(library, "libcurl", "curl_slist_append", &api.slist_append, error) &&
                       FindSymbol(library, "libcurl", "curl_slist_free_all", &api.slist_free_all, error);
    if (!found) {
        // The handle is closed only here; after a successful Load it stays open, which keeps the
        // copied pointers valid.
        dlclose(library);
        return false;
    }
    g_curl = api;
    return true;
}

const CurlApi& Curl()
{
    // Before a successful Load this is the all-null table, and calling through it would jump to
    // null.
    return g_curl;
}
