/*
 * Turns tags into elements and keeps the process-wide lists of element instancers and plugins. A
 * registered instancer takes precedence over the built-in choice for its tag, and an unknown tag
 * becomes a plain Element. Both lists hold raw pointers, so whatever is registered must outlive
 * its registration.
 */
#include <algorithm>
#include <map>
#include <vector>

#include "uiengine/context.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/factory.hpp"

namespace uiengine {

namespace {

std::map<std::string, ElementInstancer*, std::less<>>& Instancers() {
    // Created on first use, so registration works even from another file's static initialiser.
    static std::map<std::string, ElementInstancer*, std::less<>> instancers;
    return instancers;
}

std::vector<Plugin*>& Plugins() {
    static std::vector<Plugin*> plugins;
    return plugins;
}

} // namespace

namespace Factory {

void RegisterElementInstancer(const std::string& tag, ElementInstancer* instancer) {
    if (instancer) {
        Instancers()[tag] = instancer;
    } else {
        Instancers().erase(tag);
    }
}

ElementInstancer* GetElementInstancer(const std::string& tag) {
    const auto it = Instancers().find(tag);
    return it == Instancers().end() ? nullptr : it->second;
}

ElementPtr InstanceElement(Element* parent, const std::string& tag, const ElementAttributes& attributes) {
    ElementPtr element;
    ElementInstancer* instancer = GetElementInstancer(tag);
    if (instancer) {
        element = instancer->InstanceElement(parent, tag, attributes);
        // A null result is final: there is no fallback to the built-in types.
        if (!element) {
            return nullptr;
        }
        element->SetInstancer(instancer);
    } else if (tag == "#text") {
        element = std::make_unique<ElementText>();
    } else if (tag == "input") {
        element = std::make_unique<ElementFormControlInput>(tag);
    } else if (tag == "select") {
        element = std::make_unique<ElementFormControlSelect>(tag);
    } else {
        element = std::make_unique<Element>(tag);
    }
    element->SetAttributes(attributes);
    const Context* context = parent != nullptr ? parent->GetContext() : nullptr;
    if (EventListenerInstancer* listeners = context != nullptr ? context->GetEventListenerInstancer() : nullptr) {
        for (const auto& [name, value] : attributes) {
            // The text after "on" is the event type: "onclick" listens for "click". A bare "on" is
            // too short to name one.
            if (name.size() > 2 && name.starts_with("on")) {
                if (EventListener* listener =
                        listeners->InstanceEventListener(value.Get<std::string>(), element.get())) {
                    element->AddEventListener(name.substr(2), listener);
                }
            }
        }
    }
    return element;
}

std::shared_ptr<StyleSheetContainer> InstanceStyleSheetStream(const StreamMemory& stream) {
    return StyleSheetContainer::Parse(stream);
}

void RegisterPlugin(Plugin* plugin) {
    // Duplicates are kept: a plugin registered twice is notified twice, and one UnregisterPlugin
    // call removes both entries.
    if (plugin) {
        Plugins().push_back(plugin);
    }
}

void UnregisterPlugin(Plugin* plugin) { std::erase(Plugins(), plugin); }

void NotifyDocumentLoad(ElementDocument* document) {
    // Iterates over a copy, so a plugin may register or unregister during the callback. One
    // unregistered midway is still called in this pass.
    const std::vector<Plugin*> plugins = Plugins();
    for (Plugin* plugin : plugins) {
        plugin->OnDocumentLoad(document);
    }
}

void NotifyDocumentUnload(ElementDocument* document) {
    const std::vector<Plugin*> plugins = Plugins();
    for (Plugin* plugin : plugins) {
        plugin->OnDocumentUnload(document);
    }
}

} // namespace Factory

} // namespace uiengine
