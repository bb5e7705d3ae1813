// The file chooser through the desktop's portal (org.freedesktop.portal.
// FileChooser) on the session bus, with libdbus on a private connection of
// each dialog. A request's answer comes as the Response signal of its
// Request object, whose path follows from our unique name and the
// handle_token we pass; the signal is subscribed to before the call so that
// an early answer is not lost. The wait also ends when the portal leaves
// the bus or the connection drops.
#include "xelu/debugger/file_dialog.hpp"

#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace XELU {

// Shows the desktop's folder, open or save dialog and blocks the calling thread until it yields a
// path. Each public getter makes a Session, which takes this mutex, opens a bus connection and
// pings the portal, then passes it to choose. That sends the request, waits for its answer and
// turns the first returned URI into a path through pathFromFileUri. Failures leave an empty path
// and a text in the session's lastError. Since the mutex is held for the whole Session, a second
// dialog waits until the first is closed.
std::mutex dialogMutex;
// True while a Session exists. Being atomic, it can be read without waiting on dialogMutex, which
// stays locked as long as the dialog is up.
std::atomic<bool> FileDialog::isOpen{false};

namespace {

constexpr const char* PortalName = "org.freedesktop.portal.Desktop";
constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* FileChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* RequestInterface = "org.freedesktop.portal.Request";
constexpr const char* UnavailableText = "The desktop file picker is unavailable.";
// How long one read of the connection waits before the loop looks again.
constexpr int ReadMilliseconds = 200;

// Counts requests across the process, so that no two share a token and an answer can be matched to
// its own request.
std::atomic<uint32_t> tokenCounter{0};

// Appends one {sv} entry to an open options dictionary. Containers must be closed innermost first,
// and libdbus takes the address of the value, so for a string it gets a pointer to the char
// pointer. The text is copied into the message, so the caller's buffers need not outlive the call.
void appendVariantString(DBusMessageIter* dict, const char* key, const char* value) {
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

void appendVariantBool(DBusMessageIter* dict, const char* key, bool value) {
    DBusMessageIter entry, variant;
    // libdbus reads a full dbus_bool_t through the pointer, which is wider than a C++ bool, so the
    // value is widened first instead of passing the address of the parameter.
    const dbus_bool_t flag = value ? TRUE : FALSE;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &flag);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// "filters": a(sa(us)), one named filter per FileFilter with one glob
// (kind 0) per extension.
void appendFilters(DBusMessageIter* dict, const std::vector<FileFilter>& filters) {
    const char* key = "filters";
    DBusMessageIter entry, variant, list;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &list);
    for (const FileFilter& filter : filters) {
        DBusMessageIter named, patterns;
        const char* name = filter.description.c_str();
        dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &named);
        dbus_message_iter_append_basic(&named, DBUS_TYPE_STRING, &name);
        dbus_message_iter_open_container(&named, DBUS_TYPE_ARRAY, "(us)", &patterns);
        // Splits the comma-separated extensions: "png,jpg" gives "*.png" and then "*.jpg". Without
        // a further comma, substr takes the whole remainder and rest becomes empty, which ends the
        // loop.
        std::string_view rest = filter.extensions;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view extension = rest.substr(0, comma);
            rest = (comma == std::string_view::npos) ? std::string_view() : rest.substr(comma + 1);
            // Skips empty pieces, as in "png,,jpg" or a leading comma, which would otherwise
            // become the pattern "*.". The remainder was already advanced above, so continue
            // cannot loop forever.
            if (extension.empty()) {
                continue;
            }
            const std::string glob = "*." + std::string(extension);
            const char* text = glob.c_str();
            const dbus_uint32_t kind = 0;
            DBusMessageIter pattern;
            dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
            dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &kind);
            dbus_message_iter_append_basic(&pattern, DBUS_TYPE_STRING, &text);
            dbus_message_iter_close_container(&patterns, &pattern);
        }
        dbus_message_iter_close_container(&named, &patterns);
        dbus_message_iter_close_container(&list, &named);
    }
    dbus_message_iter_close_container(&variant, &list);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// The first of the "uris" in a Response's results.
std::string firstUri(DBusMessageIter* results) {
    // The caller has already stepped past the response code, so the iterator should stand on the
    // a{sv} results. Anything else, including the end of the message, gives an empty string, which
    // pathFromFileUri turns into an empty path.
    if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) {
        return {};
    }
    DBusMessageIter dict;
    dbus_message_iter_recurse(results, &dict);
    while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &variant);
        if ((std::string_view(key) == "uris") && (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_ARRAY)) {
            DBusMessageIter uris;
            dbus_message_iter_recurse(&variant, &uris);
            if (dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING) {
                const char* uri = nullptr;
                dbus_message_iter_get_basic(&uris, &uri);
                // The characters belong to the message. Returning them as a std::string copies
                // them before the caller releases it.
                return uri;
            }
            return {};
        }
        dbus_message_iter_next(&dict);
    }
    return {};
}

// Selects the portal method and title: Save calls SaveFile, while Folder and Open both call
// OpenFile, with Folder adding the "directory" option.
enum class Chooser {
    Folder,
    Open,
    Save
};

// Runs one request on an initialized session's connection and blocks until it ends. An empty path
// means failure or no choice; only the failures set lastError, so a user who cancels leaves it
// untouched.
std::filesystem::path choose(FileDialog::Session& session, DBusConnection* connection, Chooser chooser,
                             const std::vector<FileFilter>& filters) {
    // The Request's path: our unique name without its colon, dots as
    // underscores, then the token.
    std::string sender = dbus_bus_get_unique_name(connection);
    if (!sender.empty() && sender[0] == ':') {
        sender.erase(0, 1);
    }
    for (char& c : sender) {
        if (c == '.') {
            c = '_';
        }
    }
    const std::string token = "xelu" + std::to_string(tokenCounter.fetch_add(1) + 1);
    // For example, the unique name ":1.42" and the first token give
    // "/org/freedesktop/portal/desktop/request/1_42/xelu1".
    std::string handle = std::string(PortalPath) + "/request/" + sender + "/" + token;

    DBusError error;
    dbus_error_init(&error);
    // Limited by arg0 to the portal's own name, so that other programs coming and going on the bus
    // do not wake the wait below.
    const std::string ownerRule = std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop."
                                              "DBus',member='NameOwnerChanged',arg0='") +
                                  PortalName + "'";
    auto responseRule = [](const std::string& path) {
        return std::string("type='signal',sender='") + PortalName + "',interface='" + RequestInterface +
               "',member='Response',path='" + path + "'";
    };
    // With an error argument, dbus_bus_add_match waits for the bus to confirm the rule, so both
    // subscriptions are in force before the request is sent. The second is tried only if the first
    // succeeded, because libdbus expects an unset error on entry.
    dbus_bus_add_match(connection, ownerRule.c_str(), &error);
    if (!dbus_error_is_set(&error)) {
        dbus_bus_add_match(connection, responseRule(handle).c_str(), &error);
    }
    if (dbus_error_is_set(&error)) {
        session.lastError = error.message;
        dbus_error_free(&error);
        return {};
    }

    const bool folder = chooser == Chooser::Folder;
    DBusMessage* call = dbus_message_new_method_call(PortalName, PortalPath, FileChooserInterface,
                                                     (chooser == Chooser::Save) ? "SaveFile" : "OpenFile");
    const char* parent = "";
    const char* title = folder ? "Select Folder" : ((chooser == Chooser::Save) ? "Save File" : "Open File");
    DBusMessageIter arguments, options;
    dbus_message_iter_init_append(call, &arguments);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &parent);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &title);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &options);
    appendVariantString(&options, "handle_token", token.c_str());
    if (folder) {
        appendVariantBool(&options, "directory", true);
    }
    if (!filters.empty()) {
        appendFilters(&options, filters);
    }
    dbus_message_iter_close_container(&arguments, &options);

    // This reply carries only the Request's object path and does not wait for the user. Signals
    // that arrive during the blocking call stay queued on the connection, and the loop below pops
    // them.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, DBUS_TIMEOUT_USE_DEFAULT, &error);
    dbus_message_unref(call);
    if (reply == nullptr) {
        session.lastError = error.message;
        dbus_error_free(&error);
        return {};
    }
    const char* returned = nullptr;
    if (dbus_message_get_args(reply, &error, DBUS_TYPE_OBJECT_PATH, &returned, DBUS_TYPE_INVALID) &&
        (handle != returned)) {
        // A portal that names its Request otherwise.
        handle = returned;
        dbus_bus_add_match(connection, responseRule(handle).c_str(), nullptr);
    }
    dbus_message_unref(reply);
    // Set when the reply did not hold an object path, as dbus_message_get_args then fails and
    // fills in the error.
    if (dbus_error_is_set(&error)) {
        session.lastError = error.message;
        dbus_error_free(&error);
        return {};
    }

    // There is no overall time limit, since the user may take as long as they like. The call
    // returns true after a quiet interval as well, and false only once the connection is closed.
    while (dbus_connection_read_write(connection, ReadMilliseconds)) {
        // One read can bring in several messages, so the queue is emptied before reading again.
        while (DBusMessage* message = dbus_connection_pop_message(connection)) {
            std::filesystem::path result;
            bool finished = false;
            if (dbus_message_is_signal(message, RequestInterface, "Response") &&
                (handle == dbus_message_get_path(message))) {
                finished = true;
                DBusMessageIter signal;
                // Starts as a non-zero code, so a Response without a leading uint32 counts as no
                // choice. Only 0 means that the user confirmed; any other code ends the wait with
                // an empty path and no error text.
                dbus_uint32_t response = 2;
                if (dbus_message_iter_init(message, &signal) &&
                    (dbus_message_iter_get_arg_type(&signal) == DBUS_TYPE_UINT32)) {
                    dbus_message_iter_get_basic(&signal, &response);
                    dbus_message_iter_next(&signal);
                    if (response == 0) {
                        result = FileDialog::pathFromFileUri(firstUri(&signal));
                    }
                }
            } else if (dbus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged")) {
                const char* name = nullptr;
                const char* oldOwner = nullptr;
                const char* newOwner = nullptr;
                // An empty new owner means that nobody holds the name any more, so no Response can
                // be expected. A change that names a new owner does not end the wait.
                if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner,
                                          DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID) &&
                    (std::string_view(name) == PortalName) && (newOwner[0] == '\0')) {
                    session.lastError = "The file chooser portal left the bus.";
                    finished = true;
                }
            }
            // Every popped message is released here, before the possible return. The result no
            // longer refers to it.
            dbus_message_unref(message);
            if (finished) {
                return result;
            }
        }
    }
    session.lastError = "The session bus connection was lost.";
    return {};
}

// Returns the value of one hex digit in either case, so 'b' and 'B' both give 11, or -1 for any
// other character, which the caller treats as a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// Taking the lock comes first, so isOpen and the connection are set up by one dialog at a time.
// The session counts as initialized only after the portal answered the ping; the connection may be
// open even when it is not, and the destructor closes it in both cases.
FileDialog::Session::Session() : lock(dialogMutex) {
    isOpen.exchange(true);
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    // The session bus named by the environment as it is now (libdbus would
    // keep the address it read first); without one, libdbus's own search.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if ((address != nullptr) && (address[0] != '\0')) {
        connection = dbus_connection_open_private(address, &error);
        // A connection opened by address is not yet known to the bus. Registering it obtains the
        // unique name that choose builds the Request path from. On failure the error stays set and
        // is reported below.
        if ((connection != nullptr) && !dbus_bus_register(connection, &error)) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            connection = nullptr;
        }
    } else {
        connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    }
    if (connection != nullptr) {
        // libdbus would otherwise end the whole process when a connection from
        // dbus_bus_get_private drops. With this off, a lost bus just ends the wait in choose.
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        // Reaches the portal (starting it when the bus can): an absent one
        // fails here instead of at the first dialog's call.
        DBusMessage* ping = dbus_message_new_method_call(PortalName, PortalPath, "org.freedesktop.DBus.Peer", "Ping");
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(connection, ping, DBUS_TIMEOUT_USE_DEFAULT, &error);
        dbus_message_unref(ping);
        if (reply != nullptr) {
            dbus_message_unref(reply);
            initialized = true;
        }
    }
    if (dbus_error_is_set(&error)) {
        lastError = error.message;
        dbus_error_free(&error);
    }
    if (!initialized) {
        std::fprintf(stderr, "Cannot initialize file picker: %s\n", this->error().c_str());
    }
}

// A private connection has to be closed explicitly before its last reference is dropped. isOpen
// goes back to false while the lock is still held, as members are destroyed after this body, so it
// cannot overwrite the true set by the next dialog.
FileDialog::Session::~Session() {
    if (connection != nullptr) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
    lastError.clear();
    isOpen.exchange(false);
}

// Falls back to the general text when no specific reason was recorded.
std::string FileDialog::Session::error() const { return lastError.empty() ? UnavailableText : lastError; }

// The Session local spans the whole call, so the lock and the connection last until the user has
// answered. No filters are passed, which leaves that option out of the request.
std::filesystem::path FileDialog::getDirectoryPath() {
    Session session;
    return session.initialized ? choose(session, session.connection, Chooser::Folder, {}) : std::filesystem::path();
}

std::filesystem::path FileDialog::getOpenFilename(const std::vector<FileFilter>& filters) {
    Session session;
    return session.initialized ? choose(session, session.connection, Chooser::Open, filters) : std::filesystem::path();
}

std::filesystem::path FileDialog::getSaveFilename(const std::vector<FileFilter>& filters) {
    Session session;
    return session.initialized ? choose(session, session.connection, Chooser::Save, filters) : std::filesystem::path();
}

std::filesystem::path FileDialog::pathFromFileUri(const std::string& uri) {
    std::string_view rest = uri;
    constexpr std::string_view Scheme = "file://";
    if (rest.substr(0, Scheme.size()) != Scheme) {
        return {};
    }
    rest.remove_prefix(Scheme.size());
    // An empty host or "localhost": this machine.
    if (rest.substr(0, 9) == "localhost") {
        rest.remove_prefix(9);
    }
    if (rest.empty() || rest[0] != '/') {
        return {};
    }
    // Collected as char8_t so that std::filesystem::path reads the bytes as UTF-8. An escaped
    // character of several bytes, such as "%C3%A9", is put together one byte at a time.
    std::u8string decoded;
    for (size_t i = 0; i < rest.size(); i++) {
        if (rest[i] == '%') {
            // Both digits must lie inside the string, so a cut-off "%4" at the end yields -1 and
            // rejects the URI. "%00" is rejected too, as a path cannot contain a null byte.
            const int high = (i + 2 < rest.size()) ? hexValue(rest[i + 1]) : -1;
            const int low = (i + 2 < rest.size()) ? hexValue(rest[i + 2]) : -1;
            if (high < 0 || low < 0 || (high == 0 && low == 0)) {
                return {};
            }
            decoded.push_back(char8_t(high * 16 + low));
            // Skips the two digits; the loop's own increment moves past the percent sign.
            i += 2;
        } else if (rest[i] == '?' || rest[i] == '#') {
            // An unescaped '?' or '#' starts a query or fragment, which is not part of a file
            // path. A file name that contains one arrives escaped, as "%3F" or "%23", and is
            // decoded above.
            return {};
        } else {
            decoded.push_back(char8_t(rest[i]));
        }
    }
    return std::filesystem::path(decoded);
}

} // namespace XELU
