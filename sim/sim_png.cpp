/*
 * Builds small PNG files by hand: `encode` writes the signature, an IHDR chunk, one IDAT chunk and
 * IEND, each chunk closed by its CRC-32. The image data goes into a zlib stream of stored
 * (uncompressed) deflate blocks with an Adler-32 trailer. `tile` and `qrCode` only produce raw
 * sample rows and hand them to `encode`, and `dataUrl` wraps any result as base64 text.
 */
#include "sim_png.h"

#include <qrencode.h>
#include <sodium.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace sim {

namespace {

// Table-driven CRC-32, the checksum each PNG chunk ends with. The 256-entry table is built once,
// on the first call, and the running value starts and ends inverted.
std::uint32_t crc32(std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1U) != 0 ? 0xedb88320U ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xffffffffU;
    for (unsigned char byte : bytes) {
        crc = table[(crc ^ byte) & 0xffU] ^ (crc >> 8);
    }
    return crc ^ 0xffffffffU;
}

// PNG stores every multi-byte integer most significant byte first.
void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xffU));
    }
}

// The CRC covers the four type bytes and the data, but not the length field, so the type and data
// are joined into `body` before the checksum is taken.
void appendChunk(std::string& png, std::string_view type, std::string_view data) {
    appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body.append(data);
    png.append(body);
    appendBigEndian(png, crc32(body));
}

// Wraps `raw` in a zlib stream without compressing it. A stored block holds at most 65535 bytes,
// so the loop cuts `raw` into blocks of that size.
std::string zlibStored(std::string_view raw) {
    std::string out("\x78\x01", 2);
    std::size_t offset = 0;
    // A do-while, so an empty `raw` still produces one empty final block, which keeps the stream
    // valid.
    do {
        const std::size_t size = std::min<std::size_t>(raw.size() - offset, 65535);
        const bool last = offset + size == raw.size();
        // The block header byte sets the final-block flag only on the last block. Its other bits
        // mean "stored".
        out.push_back(last ? '\x01' : '\x00');
        // LEN and its one's complement NLEN follow, little-endian as deflate requires. For 300
        // bytes these are 0x012c and 0xfed3.
        const auto len = static_cast<std::uint16_t>(size);
        const auto nlen = static_cast<std::uint16_t>(~len);
        out.push_back(static_cast<char>(len & 0xffU));
        out.push_back(static_cast<char>(len >> 8));
        out.push_back(static_cast<char>(nlen & 0xffU));
        out.push_back(static_cast<char>(nlen >> 8));
        out.append(raw.substr(offset, size));
        offset += size;
    } while (offset < raw.size());
    // Adler-32 of the uncompressed bytes, written big-endian, closes the zlib stream.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521U;
        b = (b + a) % 65521U;
    }
    appendBigEndian(out, (b << 16) | a);
    return out;
}

// Any character that is not a hex digit counts as 0.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;
}

}  // namespace

// Precondition: `rows` holds `height` rows, each exactly as many bytes as `width` pixels need at
// this depth and colour type. Nothing here checks that.
std::string SimPng::encode(int width, int height, int bitDepth, int colourType,
                           const std::vector<std::string>& rows) {
    std::string header;
    appendBigEndian(header, static_cast<std::uint32_t>(width));
    appendBigEndian(header, static_cast<std::uint32_t>(height));
    header.push_back(static_cast<char>(bitDepth));
    header.push_back(static_cast<char>(colourType));
    header.append(3, '\0');  // deflate, adaptive filtering, no interlace

    std::string raw;
    for (const std::string& row : rows) {
        raw.push_back('\0');  // filter "none"
        raw.append(row);
    }
    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", zlibStored(raw));
    appendChunk(png, "IEND", {});
    return png;
}

// A colour that is not exactly seven characters starting with '#' falls back to mid grey.
std::string SimPng::tile(int width, int height, std::string_view colour) {
    unsigned char rgb[3] = {0x80, 0x80, 0x80};
    if (colour.size() == 7 && colour[0] == '#') {
        for (int i = 0; i < 3; ++i) {
            rgb[i] = static_cast<unsigned char>(hexDigit(colour[1 + 2 * i]) * 16 +
                                                hexDigit(colour[2 + 2 * i]));
        }
    }
    // The frame is a twelfth of the width, and at least one pixel. A 96-pixel tile gets an 8-pixel
    // border.
    const int frame = std::max(1, width / 12);
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::string row;
        row.reserve(static_cast<std::size_t>(width) * 3);
        for (int x = 0; x < width; ++x) {
            const bool edge = x < frame || y < frame || x >= width - frame || y >= height - frame;
            for (unsigned char c : rgb) {
                // Edge pixels move halfway toward white. A channel of 0x20 (32) becomes 32 + 223/2
                // = 143.
                row.push_back(static_cast<char>(edge ? c + (255 - c) / 2 : c));
            }
        }
        rows.push_back(std::move(row));
    }
    // 8-bit depth with colour type 2 means three RGB bytes per pixel.
    return encode(width, height, 8, 2, rows);
}

// Version 0 lets libqrencode choose the smallest version that fits, and the last argument keeps
// letter case.
std::string SimPng::qrCode(std::string_view text, int scale) {
    const std::string input(text);
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) {
        throw std::runtime_error("cannot encode the QR code");
    }
    constexpr int kQuiet = 4;
    // A version-1 code is 21 modules wide, so with the quiet zone it is 29 modules, and at scale 8
    // it is 232 pixels square with 29 bytes per row.
    const int modules = code->width + 2 * kQuiet;
    const int size = modules * scale;
    const auto bytesPerRow = static_cast<std::size_t>((size + 7) / 8);
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(size));
    for (int y = 0; y < size; ++y) {
        std::string row(bytesPerRow, '\xff');  // white; 1-bit grey, 1 is white
        // Row and column are turned into module coordinates shifted by the quiet zone. Anything
        // outside the code stays white.
        const int my = y / scale - kQuiet;
        for (int x = 0; x < size; ++x) {
            const int mx = x / scale - kQuiet;
            const bool dark = mx >= 0 && my >= 0 && mx < code->width && my < code->width &&
                              (code->data[my * code->width + mx] & 1U) != 0;
            if (dark) {
                // Pixels are packed most significant bit first, and clearing a bit makes that
                // pixel black.
                row[static_cast<std::size_t>(x / 8)] &= static_cast<char>(~(0x80U >> (x % 8)));
            }
        }
        rows.push_back(std::move(row));
    }
    // 1-bit depth with colour type 0 means greyscale.
    return encode(size, size, 1, 0, rows);
}

std::string SimPng::dataUrl(std::string_view png) {
    const std::size_t length =
        sodium_base64_encoded_len(png.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string base64(length, '\0');
    sodium_bin2base64(base64.data(), length, reinterpret_cast<const unsigned char*>(png.data()),
                      png.size(), sodium_base64_VARIANT_ORIGINAL);
    // `sodium_base64_encoded_len` counts a terminating NUL, which is cut off here.
    base64.resize(length - 1);  // the terminating NUL
    return "data:image/png;base64," + base64;
}

}  // namespace sim
