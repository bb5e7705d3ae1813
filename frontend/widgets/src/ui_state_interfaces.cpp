/*
 * Connects the UI engine to the application: listeners made from event text, the control a label
 * stands for, file access through SDL, and paths resolved against a document. Listeners are found
 * by handler name, so handlers have to be registered before the text that names them is instanced.
 * File handles are SDL_RWops pointers in disguise, with 0 for a failed open.
 */
#include <SDL.h>

#include <array>
#include <exception>
#include <filesystem>
#include <string_view>

#include "tolvakui/widgets/ui_interfaces.hpp"
#include "uiengine/element_document.hpp"

namespace tolvakui {

namespace {

// Depth first over the element's children.
uiengine::Element* TagMatchRecursive(const std::vector<std::string>& tags, uiengine::Element* element) {
    // A child is tested before its own descendants, so the first match in document order wins,
    // whatever the order of the tags. The starting element itself is not tested.
    for (int index = 0; index < element->GetNumChildren(); ++index) {
        uiengine::Element* child = element->GetChild(index);
        for (const std::string& tag : tags) {
            if (child->GetTagName() == tag) {
                return child;
            }
        }
        if (uiengine::Element* found = TagMatchRecursive(tags, child)) {
            return found;
        }
    }
    return nullptr;
}

SDL_RWops* rw(uiengine::FileHandle file) { return reinterpret_cast<SDL_RWops*>(file); }

// Going through char8_t makes the path read the bytes as UTF-8 whatever the native narrow encoding
// is.
std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace

uiengine::EventListener* UiEventListenerInstancer::InstanceEventListener(const std::string& value, uiengine::Element*) {
    // Equal text shares one listener, which the map owns; callers get a bare pointer.
    if (const auto found = listeners.find(value); found != listeners.end()) {
        return found->second.get();
    }
    // The parameter keeps its colon: "open:3" gives the name "open" and the parameter ":3".
    // Without a colon the whole text is the name.
    const std::size_t colon = value.find(':');
    const auto handler = handlers.find(value.substr(0, colon));
    if (handler == handlers.end()) {
        return nullptr;
    }
    const std::string parameter = colon == std::string::npos ? std::string{} : value.substr(colon);
    // The entry is created after the handler is known, since an empty one would be found by the
    // next lookup.
    auto& listener = listeners[value];
    listener = std::make_unique<UiEventListener>(handler->second, parameter);
    return listener.get();
}

void register_event(UiEventListenerInstancer& instancer, const std::string& name, UiEventHandler handler) {
    // emplace keeps the first handler registered under a name.
    instancer.handlers.emplace(name, handler);
}

uiengine::Element* get_target(uiengine::ElementDocument*, uiengine::Element* element) {
    if (element->GetTagName() != "label") {
        return element;
    }
    const std::string for_id = element->GetAttribute<std::string>("for", std::string{});
    if (!for_id.empty()) {
        uiengine::Element* root = element->GetOwnerDocument();
        uiengine::Element* target = (root != nullptr ? root : element)->GetElementById(for_id);
        return target == element ? nullptr : target;
    }
    static const std::vector<std::string> controls{"button", "input", "textarea", "progress", "progressbar", "select"};
    return TagMatchRecursive(controls, element);
}

namespace file {

uiengine::FileHandle Utf8FileInterface::Open(const std::string& path) {
    // A folder opens too, and its length reads as the largest offset. The
    // path's bytes are the file system's (UTF-8 on this platform).
    std::error_code error;
    // c_str() would end at an embedded zero byte and open another path than the one tested.
    if (path.find('\0') != std::string::npos || !std::filesystem::is_regular_file(std::filesystem::path(path), error)) {
        return 0;
    }
    return reinterpret_cast<uiengine::FileHandle>(SDL_RWFromFile(path.c_str(), "rb"));
}

void Utf8FileInterface::Close(uiengine::FileHandle file) { SDL_RWclose(rw(file)); }

std::size_t Utf8FileInterface::Read(void* buffer, std::size_t size, uiengine::FileHandle file) {
    // An item size of 1 makes the returned item count a byte count.
    return SDL_RWread(rw(file), buffer, 1, size);
}

bool Utf8FileInterface::Seek(uiengine::FileHandle file, long offset, int origin) {
    return SDL_RWseek(rw(file), offset, origin) >= 0;
}

std::size_t Utf8FileInterface::Tell(uiengine::FileHandle file) {
    const Sint64 position = SDL_RWtell(rw(file));
    // A negative error result would turn into a huge offset when made unsigned.
    return position < 0 ? 0 : static_cast<std::size_t>(position);
}

void join_utf8_path(std::string& result, const std::string& document_path, const std::string& path) {
    // Cleared before the inputs are read, so result must not be the same string as either of them.
    // It stays empty on failure.
    result.clear();
    if (document_path.find('\0') != std::string::npos || path.find('\0') != std::string::npos) {
        return;
    }
    try {
        const std::filesystem::path named = utf8_path(path);
        // "ui/menu/main.doc" with "../img/a.png" gives "ui/img/a.png"; a path with a root
        // directory ignores the document's folder.
        const std::filesystem::path joined =
            named.has_root_directory() ? named : utf8_path(document_path).parent_path() / named;
        const std::u8string normal = joined.lexically_normal().u8string();
        result.assign(normal.begin(), normal.end());
    } catch (const std::exception&) {
        result.clear();
    }
}

} // namespace file

} // namespace tolvakui
