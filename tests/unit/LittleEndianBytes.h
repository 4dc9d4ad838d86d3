#pragma once
// Little-endian byte building for the engine protocol's tests, independent
// of the codec under test: each call appends and returns the builder.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct LittleEndianBytes {
    std::vector<unsigned char> b;
    LittleEndianBytes& u8(unsigned v)
    {
        b.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    LittleEndianBytes& le(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    LittleEndianBytes& i32(int32_t v) { return le(static_cast<uint32_t>(v), 4); }
    LittleEndianBytes& i64(int64_t v) { return le(static_cast<uint64_t>(v), 8); }
    LittleEndianBytes& bytes(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // A NUL-terminated text.
    LittleEndianBytes& text(const std::string& s) { return bytes(s).u8(0); }
    // A fixed field of n bytes, s cut or padded with NULs.
    LittleEndianBytes& field(const std::string& s, size_t n)
    {
        std::vector<unsigned char> f(n, 0);
        memcpy(f.data(), s.data(), std::min(s.size(), n));
        b.insert(b.end(), f.begin(), f.end());
        return *this;
    }
    LittleEndianBytes& zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
    LittleEndianBytes& append(const std::vector<unsigned char>& more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};
