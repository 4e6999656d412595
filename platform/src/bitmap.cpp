/* The bitmap converter: records of an old embedded bitmap gathered, their
 * pixels written as a GIF89a image (LZW with a clear code before the code
 * width would grow, so every code is 9 bits), and library loading. */
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <vector>

#include <vadav/bitmap.h>
#include <vadav/cdrecords.h>

namespace {

struct Bitmap {
    bool header = false;
    WORD width = 0, height = 0, bits = 0;
    std::vector<BYTE> palette; /* red, green, blue */
    std::vector<BYTE> rows;    /* the segments' data, in order */
};

WORD U16(const BYTE* p) { return WORD(p[0] | p[1] << 8); }

/* Canonical long header: signature word, 32-bit length. */
constexpr DWORD kLongHeader = 6;

class GIFWriter {
public:
    explicit GIFWriter(std::vector<BYTE>* out) : out_(out) {}
    void Code(unsigned code) {
        bits_ |= DWORD(code) << count_;
        count_ += 9;
        while (count_ >= 8) {
            Byte(BYTE(bits_ & 0xFF));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    void Finish() {
        if (count_) Byte(BYTE(bits_ & 0xFF));
        if (!block_.empty()) Flush();
        out_->push_back(0);
    }

private:
    void Byte(BYTE b) {
        block_.push_back(b);
        if (block_.size() == 255) Flush();
    }
    void Flush() {
        out_->push_back(BYTE(block_.size()));
        out_->insert(out_->end(), block_.begin(), block_.end());
        block_.clear();
    }
    std::vector<BYTE>* out_;
    std::vector<BYTE> block_;
    DWORD bits_ = 0;
    unsigned count_ = 0;
};

void Put16(std::vector<BYTE>* out, WORD v) {
    out->push_back(BYTE(v & 0xFF));
    out->push_back(BYTE(v >> 8));
}

}  // namespace

STATUS ConvertVadavBitmapRead(void** bitmap, WORD signature, const void* record, DWORD length) {
    if (!bitmap || !record) return ERR_BAD_PARAM;
    if (!*bitmap) {
        *bitmap = new (std::nothrow) Bitmap;
        if (!*bitmap) return ERR_MEMORY;
    }
    Bitmap* b = static_cast<Bitmap*>(*bitmap);
    const BYTE* r = static_cast<const BYTE*>(record);
    switch (signature & 0xFF) {
        case SIG_CD_BITMAPHEADER: {
            /* Dest 4, Crop 4, Flags 2, wReserved 2, lReserved 4, then the sizes. */
            const DWORD at = kLongHeader + 16;
            if (length < at + 8) return ERR_CD_DAMAGED;
            b->width = U16(r + at);
            b->height = U16(r + at + 2);
            b->bits = U16(r + at + 4);
            if (!b->width || !b->height || (b->bits != 8 && b->bits != 24)) return ERR_CD_DAMAGED;
            b->header = true;
            return NOERROR;
        }
        case SIG_CD_COLORTABLE:
            if (length < kLongHeader) return ERR_CD_DAMAGED;
            b->palette.assign(r + kLongHeader, r + kLongHeader + (length - kLongHeader) / 3 * 3);
            return NOERROR;
        case SIG_CD_PATTERNTABLE:
            return NOERROR;
        case SIG_CD_BITMAPSEGMENT: {
            /* Reserved 8, ScanlineCount 2, DataSize 2, then the rows. */
            const DWORD at = kLongHeader + 12;
            if (length < at) return ERR_CD_DAMAGED;
            const DWORD size = U16(r + kLongHeader + 10);
            if (size > length - at) return ERR_CD_DAMAGED;
            b->rows.insert(b->rows.end(), r + at, r + at + size);
            return NOERROR;
        }
        case SIG_CD_TRANSPARENTTABLE:
            return ERR_BITMAP_SKIPPED;
        default:
            return ERR_CD_DAMAGED;
    }
}

STATUS ConvertVadavBitmap(void* bitmap, DWORD, DWORD, BITMAPGIFCALLBACK callback, void* context) {
    Bitmap* b = static_cast<Bitmap*>(bitmap);
    if (!b || !callback) return ERR_BAD_PARAM;
    if (!b->header) return ERR_CD_DAMAGED;
    const DWORD pixelBytes = b->bits / 8;
    DWORD row = DWORD(b->width) * pixelBytes;
    row += row & 1;
    if (uint64_t(row) * b->height > b->rows.size()) return ERR_CD_DAMAGED;

    std::vector<BYTE> gif;
    try {
        gif.reserve(800 + size_t(b->width) * b->height * 9 / 8 + b->height * 8);
        const char* head = "GIF89a";
        gif.insert(gif.end(), head, head + 6);
        Put16(&gif, b->width);
        Put16(&gif, b->height);
        gif.push_back(0xF7); /* global table of 256 entries */
        gif.push_back(0);
        gif.push_back(0);
        BYTE palette[768] = {};
        if (b->bits == 8) {
            if (!b->palette.empty())
                memcpy(palette, b->palette.data(), b->palette.size() < 768 ? b->palette.size() : 768);
        } else {
            for (int i = 0; i < 216; ++i) {
                palette[i * 3] = BYTE(i / 36 * 51);
                palette[i * 3 + 1] = BYTE(i / 6 % 6 * 51);
                palette[i * 3 + 2] = BYTE(i % 6 * 51);
            }
        }
        gif.insert(gif.end(), palette, palette + 768);
        gif.push_back(0x2C);
        Put16(&gif, 0);
        Put16(&gif, 0);
        Put16(&gif, b->width);
        Put16(&gif, b->height);
        gif.push_back(0);
        gif.push_back(8); /* LZW minimum code size */
        GIFWriter lzw(&gif);
        unsigned run = 0;
        lzw.Code(256);
        for (DWORD y = 0; y < b->height; ++y) {
            const BYTE* p = b->rows.data() + size_t(y) * row;
            for (DWORD x = 0; x < b->width; ++x, p += pixelBytes) {
                const BYTE index =
                    b->bits == 8 ? p[0]
                                 : BYTE((p[0] + 25) / 51 * 36 + (p[1] + 25) / 51 * 6 + (p[2] + 25) / 51);
                lzw.Code(index);
                if (++run == 254) {
                    lzw.Code(256);
                    run = 0;
                }
            }
        }
        lzw.Code(257);
        lzw.Finish();
        gif.push_back(0x3B);
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
    return callback(context, gif.data(), DWORD(gif.size()), 0);
}

STATUS ConvertVadavBitmapFree(void** bitmap) {
    if (bitmap && *bitmap) {
        delete static_cast<Bitmap*>(*bitmap);
        *bitmap = nullptr;
    }
    return NOERROR;
}

STATUS OSLoadLibrary(const char* name, DWORD, void** module, void** entry) {
    if (!name || !*name || !module) return ERR_BAD_PARAM;
    *module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (entry) *entry = *module ? dlsym(*module, "MainEntryPoint") : nullptr;
    return *module ? NOERROR : ERR_NOT_FOUND;
}

void OSFreeLibrary(void* module) {
    if (module) dlclose(module);
}
