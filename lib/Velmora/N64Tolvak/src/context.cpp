/*
 * Implements move assignment for a context and the registration of event symbols. The move empties
 * each container it takes; an event symbol goes into a list and into a by-name lookup that holds
 * its index there.
 */
#include <N64Tolvak/context.hpp>

#include <utility>

namespace N64Tolvak {

namespace {
// Moves and leaves the source empty, whatever the container's own moved-from
// state would be.
template <typename T>
void take(T& to, T& from) {
    to = std::move(from);
    from = T{};
}
} // namespace

Context& Context::operator=(Context&& other) noexcept {
    // Without this check, take would move each member onto itself and then clear it, losing the
    // data.
    if (this == &other) {
        return *this;
    }
    take(reference_sections, other.reference_sections);
    take(reference_symbols, other.reference_symbols);
    take(reference_symbols_by_name, other.reference_symbols_by_name);
    relocatable_references = other.relocatable_references;
    take(sections, other.sections);
    take(functions, other.functions);
    take(section_function_indices, other.section_function_indices);
    take(function_indices_by_vram, other.function_indices_by_vram);
    take(section_remap, other.section_remap);
    take(code_image, other.code_image);
    // Pointer and size are handed over together, so the source no longer refers to the image.
    borrowed_image = std::exchange(other.borrowed_image, nullptr);
    borrowed_image_size = std::exchange(other.borrowed_image_size, 0);
    unchecked_reference_symbols = other.unchecked_reference_symbols;
    lookup_all_calls = other.lookup_all_calls;
    take(dependency_names, other.dependency_names);
    take(dependency_indices, other.dependency_indices);
    take(import_symbols, other.import_symbols);
    take(dependency_events, other.dependency_events);
    take(dependency_event_indices, other.dependency_event_indices);
    take(import_indices, other.import_indices);
    take(replacements, other.replacements);
    take(exported_functions, other.exported_functions);
    take(callbacks, other.callbacks);
    take(event_symbols, other.event_symbols);
    take(hooks, other.hooks);
    tracing = other.tracing;
    return *this;
}

void Context::add_event_symbol(const std::string& name) {
    // The index is the list's size before the push, so this runs first: with two events present,
    // the new one gets 2. A repeated name is repointed to the newer entry.
    reference_symbols_by_name[name] = SymbolReference{event_section, event_symbols.size()};
    event_symbols.push_back(EventSymbol{ReferenceSymbol{name, event_section, 0, true}});
}

} // namespace N64Tolvak
