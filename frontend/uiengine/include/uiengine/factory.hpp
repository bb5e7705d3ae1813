// Element instancers by tag, style-sheet parsing and the plugins that see
// every document as it is made.
#pragma once

#include <memory>
#include <string>

#include "uiengine/element.hpp"
#include "uiengine/style_sheet.hpp"

namespace uiengine {

// Makes the elements of one tag.
class ElementInstancer {
public:
    virtual ~ElementInstancer() = default;
    // A new element, or null when the instancer makes none.
    virtual ElementPtr InstanceElement(Element* parent, const std::string& tag,
                                       const ElementAttributes& attributes) = 0;
};

// An instancer of one Element subclass constructed from its tag.
template <class T>
class ElementInstancerGeneric : public ElementInstancer {
public:
    ElementPtr InstanceElement(Element*, const std::string& tag, const ElementAttributes&) override {
        return std::make_unique<T>(tag);
    }
};

// Makes the listeners of inline event attributes: an element made under a
// parent of a context whose platform names an instancer, with the attribute
// on<event>, gets the listener made from the attribute's value for <event>.
// The instancer owns what it makes.
class EventListenerInstancer {
public:
    virtual ~EventListenerInstancer() = default;
    // Null when the value names nothing; the attribute is then ignored.
    virtual EventListener* InstanceEventListener(const std::string& value, Element* element) = 0;
};

// Sees documents as contexts make and unload them.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual void OnDocumentLoad(ElementDocument* document) {}
    virtual void OnDocumentUnload(ElementDocument* document) {}
};

namespace Factory {

// Registers `instancer` (not owned) for `tag`, replacing any earlier one;
// null removes the registration. Tags compare exactly.
void RegisterElementInstancer(const std::string& tag, ElementInstancer* instancer);
ElementInstancer* GetElementInstancer(const std::string& tag);

// An element made by the instancer of `tag`, or when none is registered
// the engine's own: a text element for "#text", the form controls for
// "input" and "select", a plain element otherwise. The element records its
// instancer and `attributes` are set on it; its inline event attributes get
// their listeners from the instancer of the parent's context.
ElementPtr InstanceElement(Element* parent, const std::string& tag, const ElementAttributes& attributes);

// Parses a sheet; see StyleSheetContainer::Parse.
std::shared_ptr<StyleSheetContainer> InstanceStyleSheetStream(const StreamMemory& stream);

void RegisterPlugin(Plugin* plugin);
void UnregisterPlugin(Plugin* plugin);
// Called by contexts.
void NotifyDocumentLoad(ElementDocument* document);
void NotifyDocumentUnload(ElementDocument* document);

} // namespace Factory

} // namespace uiengine
