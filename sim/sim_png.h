#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Small PNG pictures made by the simulator itself: product and category tiles and the
// merchant QR codes. The deflate stream uses stored blocks only; the pictures are small, and
// any PNG decoder reads them.
class SimPng {
public:
    // A `width` × `height` picture of one colour ("#rrggbb") with a lighter frame.
    static std::string tile(int width, int height, std::string_view colour);

    // The QR code of `text` (error correction M), `scale` pixels per module with the four
    // module quiet zone, as a black-and-white PNG. Throws std::runtime_error when the text
    // cannot be encoded.
    static std::string qrCode(std::string_view text, int scale = 8);

    // "data:image/png;base64,…" of PNG bytes.
    static std::string dataUrl(std::string_view png);

    // Rows of `width` pixels, each row a run of samples as the colour type and depth say.
    static std::string encode(int width, int height, int bitDepth, int colourType,
                              const std::vector<std::string>& rows);
};

}  // namespace sim
