/* Conversion between formula values and stored item values (type word
 * first, then the value in the platform's canonical little-endian form),
 * and the text collation formulas compare with. */
#include "formula_engine.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vadav::formula {

namespace {

WORD GetWord(const BYTE* p) { return (WORD)(p[0] | (p[1] << 8)); }
void PutWord(std::vector<BYTE>& out, WORD w) {
    out.push_back((BYTE)(w & 0xFF));
    out.push_back((BYTE)(w >> 8));
}
void PutBytes(std::vector<BYTE>& out, const void* p, size_t n) {
    const BYTE* b = static_cast<const BYTE*>(p);
    out.insert(out.end(), b, b + n);
}

}  // namespace

bool ValueFromItem(WORD type, const BYTE* data, size_t length, Value& out) {
    switch (type) {
        case TYPE_TEXT:
            out = Value::Text(std::string(reinterpret_cast<const char*>(data), length));
            return true;
        case TYPE_TEXT_LIST: {
            if (length < 2) {
                out = Value::Text("");
                return true;
            }
            WORD n = GetWord(data);
            if (2 + 2 * (size_t)n > length) return false;
            std::vector<std::string> texts;
            size_t pos = 2 + 2 * (size_t)n;
            for (WORD i = 0; i < n; ++i) {
                WORD len = GetWord(data + 2 + 2 * i);
                if (pos + len > length) return false;
                texts.emplace_back(reinterpret_cast<const char*>(data + pos), len);
                pos += len;
            }
            out = Value::Texts(std::move(texts));
            return true;
        }
        case TYPE_NUMBER: {
            if (length < sizeof(double)) return false;
            double d;
            std::memcpy(&d, data, sizeof d);
            out = Value::Num(d);
            return true;
        }
        case TYPE_NUMBER_RANGE: {
            if (length < 4) return false;
            WORD n = GetWord(data), r = GetWord(data + 2);
            if (4 + (size_t)n * 8 + (size_t)r * 16 > length) return false;
            std::vector<double> v;
            for (size_t i = 0; i < (size_t)n + 2 * (size_t)r; ++i) {
                double d;
                std::memcpy(&d, data + 4 + i * 8, 8);
                v.push_back(d);
            }
            out = Value::Nums(std::move(v));
            return true;
        }
        case TYPE_TIME: {
            if (length < sizeof(TIMEDATE)) return false;
            TIMEDATE t;
            std::memcpy(&t, data, sizeof t);
            out = Value::Time(t);
            return true;
        }
        case TYPE_TIME_RANGE: {
            if (length < 4) return false;
            WORD n = GetWord(data), r = GetWord(data + 2);
            if (4 + (size_t)n * 8 + (size_t)r * 16 > length) return false;
            std::vector<TIMEDATE> v;
            for (size_t i = 0; i < (size_t)n + 2 * (size_t)r; ++i) {
                TIMEDATE t;
                std::memcpy(&t, data + 4 + i * 8, 8);
                v.push_back(t);
            }
            out = Value::Times(std::move(v));
            return true;
        }
        default:
            // Rich text, objects and other binary values read as empty text.
            out = Value::Text("");
            return true;
    }
}

std::vector<BYTE> ValueToItem(const Value& v) {
    std::vector<BYTE> out;
    switch (v.kind) {
        case Kind::Text:
            if (v.text.size() <= 1) {
                PutWord(out, TYPE_TEXT);
                if (!v.text.empty()) PutBytes(out, v.text[0].data(), v.text[0].size());
            } else {
                PutWord(out, TYPE_TEXT_LIST);
                PutWord(out, (WORD)v.text.size());
                for (const auto& t : v.text) PutWord(out, (WORD)std::min<size_t>(t.size(), 0xFFFF));
                for (const auto& t : v.text) PutBytes(out, t.data(), std::min<size_t>(t.size(), 0xFFFF));
            }
            break;
        case Kind::Number:
            if (v.num.size() == 1) {
                PutWord(out, TYPE_NUMBER);
                PutBytes(out, &v.num[0], 8);
            } else {
                PutWord(out, TYPE_NUMBER_RANGE);
                PutWord(out, (WORD)v.num.size());
                PutWord(out, 0);
                for (double d : v.num) PutBytes(out, &d, 8);
            }
            break;
        case Kind::Time:
            if (v.time.size() == 1) {
                PutWord(out, TYPE_TIME);
                PutBytes(out, &v.time[0], 8);
            } else {
                PutWord(out, TYPE_TIME_RANGE);
                PutWord(out, (WORD)v.time.size());
                PutWord(out, 0);
                for (const auto& t : v.time) PutBytes(out, &t, 8);
            }
            break;
        case Kind::Error:
            PutWord(out, TYPE_ERROR);
            PutWord(out, v.error);
            break;
    }
    return out;
}

}  // namespace vadav::formula
