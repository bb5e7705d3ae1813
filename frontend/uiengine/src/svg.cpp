/*
 * Turns SVG data into RGBA pixels that are not premultiplied, and works out where a picture lies
 * and how large it wants to be. File loading is a thin step in front of RasteriseSvg, which parses
 * the data, sets the current colour, draws on a cairo surface and converts the result row by row.
 * The functions share no state. The librsvg and cairo objects are released by hand, so every early
 * return has to free what exists by then.
 */
#include "svg.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "uiengine/file_interface.hpp"
#include "uiengine/log.hpp"

namespace uiengine::detail {

// Works on the text alone and never looks at the disk. Whole components are compared, so
// "..a/b.svg" passes, while "a/../b.svg" is refused even though it would end up inside the folder.
std::string ResolveAssetPath(const std::string& source_url, const std::string& source) {
    const size_t slash = source_url.rfind('/');
    bool inside = slash != std::string::npos && !source.empty() && source.front() != '/';
    // No component may climb out of the folder.
    for (size_t begin = 0; inside && begin <= source.size();) {
        size_t end = source.find('/', begin);
        if (end == std::string::npos) {
            end = source.size();
        }
        if (source.compare(begin, end - begin, "..") == 0) {
            inside = false;
        }
        begin = end + 1;
    }
    if (!inside) {
        LogLine("UIENGINE_SVG error=outside_assets src=" + source);
        return {};
    }
    // The slash is kept: "ui/menu.rml" with "icons/a.svg" gives "ui/icons/a.svg".
    return source_url.substr(0, slash + 1) + source;
}

// `size` is written only on success.
bool SvgDataNaturalSize(const std::string& data, Vector2f& size) {
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.data()), data.size(), nullptr);
    if (!handle) {
        return false;
    }
    gdouble width = 0.0, height = 0.0;
    bool known = rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height);
    if (!known) {
        // Without a width and height, the view box gives the size.
        gboolean has_width = FALSE, has_height = FALSE, has_view_box = FALSE;
        RsvgLength w{}, h{};
        RsvgRectangle view_box{};
        rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_view_box, &view_box);
        if (has_view_box) {
            width = view_box.width;
            height = view_box.height;
            known = true;
        }
    }
    g_object_unref(handle);
    // Written as !(x > 0) so that NaN is refused along with zero and negative sizes.
    if (!known || !(width > 0.0) || !(height > 0.0) || !std::isfinite(width) || !std::isfinite(height)) {
        return false;
    }
    size = {static_cast<float>(width), static_cast<float>(height)};
    return true;
}

bool RasteriseSvgFile(FileInterface& files, const std::string& path, Vector2i pixels, Colourb current_colour,
                      std::vector<uint8_t>& rgba) {
    std::string data;
    if (!files.LoadFile(path, data)) {
        LogLine("UIENGINE_SVG error=read_failed path=" + path);
        return false;
    }
    return RasteriseSvg(data, path, pixels, current_colour, rgba);
}

bool RasteriseSvg(const std::string& data, const std::string& name, Vector2i pixels, Colourb current_colour,
                  std::vector<uint8_t>& rgba) {
    // The one failure here that logs nothing.
    if (pixels.x <= 0 || pixels.y <= 0) {
        return false;
    }
    // Past what a texture can hold: refused before any pixels are made.
    if (pixels.x > max_svg_side || pixels.y > max_svg_side) {
        LogLine("UIENGINE_SVG error=too_large path=" + name + " width=" + std::to_string(pixels.x) +
                " height=" + std::to_string(pixels.y));
        return false;
    }
    // Read from memory with no base location: the file cannot pull in
    // other files.
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.data()), data.size(), &error);
    if (!handle) {
        LogLine("UIENGINE_SVG error=parse_failed path=" + name + " message=" + (error ? error->message : "unknown"));
        if (error) {
            g_error_free(error);
        }
        return false;
    }
    // Shapes painted with currentColor take this `color`, so it has to be set before drawing.
    // Alpha goes from 0..255 to 0..1: 128 becomes 0.5020. The longest text has 43 characters and
    // fits the buffer.
    char css[96];
    std::snprintf(css, sizeof(css), "svg { color: rgba(%d, %d, %d, %.4f); }", current_colour.red, current_colour.green,
                  current_colour.blue, current_colour.alpha / 255.0);
    rsvg_handle_set_stylesheet(handle, reinterpret_cast<const guint8*>(css), std::strlen(css), nullptr);

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.x, pixels.y);
    // Cairo reports failure through the status and never returns null, so even a failed surface
    // has to be destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        LogLine("UIENGINE_SVG error=no_memory path=" + name);
        cairo_surface_destroy(surface);
        g_object_unref(handle);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0.0, 0.0, static_cast<double>(pixels.x), static_cast<double>(pixels.y)};
    // `error` is still null here, since a successful parse leaves it unset, and can be used again.
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    // Pending drawing must reach the memory before the pixels are read directly.
    cairo_surface_flush(surface);
    if (!drawn) {
        LogLine("UIENGINE_SVG error=render_failed path=" + name + " message=" + (error ? error->message : "unknown"));
        if (error) {
            g_error_free(error);
        }
        cairo_surface_destroy(surface);
        g_object_unref(handle);
        return false;
    }
    // Cairo keeps premultiplied native-endian ARGB words.
    rgba.resize(static_cast<size_t>(pixels.x) * static_cast<size_t>(pixels.y) * 4);
    const unsigned char* src = cairo_image_surface_get_data(surface);
    // Cairo may pad its rows, so the source advances by the stride while the output rows are
    // packed without gaps.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < pixels.y; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(src + static_cast<ptrdiff_t>(y) * stride);
        uint8_t* out = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(pixels.x) * 4;
        for (int x = 0; x < pixels.x; x++) {
            const uint32_t p = row[x];
            const uint32_t a = p >> 24;
            // Divides the alpha back out, with a / 2 added to round to nearest: c = 64 at a = 128
            // gives (16320 + 64) / 128 = 128. Zero alpha gives 0 instead of a division by zero.
            const auto unpremultiply = [a](uint32_t c) {
                return static_cast<uint8_t>(a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0);
            };
            out[x * 4 + 0] = unpremultiply((p >> 16) & 0xFF);
            out[x * 4 + 1] = unpremultiply((p >> 8) & 0xFF);
            out[x * 4 + 2] = unpremultiply(p & 0xFF);
            out[x * 4 + 3] = static_cast<uint8_t>(a);
        }
    }
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return true;
}

} // namespace uiengine::detail
