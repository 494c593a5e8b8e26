#include "records.h"

#include <algorithm>

std::string PATTERN_BYTES(size_t length, uint32_t seed) {
    std::string s(length, '\0');
    // The 1 keeps seed 0 from starting at zero, a state that the shifts below could never leave.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

uint16_t BITWISE_CRC(const uint8_t *data, size_t length) {
    return BITWISE_CONTINUE(0, data, length);
}

uint16_t BITWISE_CONTINUE(uint16_t reg, const uint8_t *data, size_t length) {
    for (size_t i = 0; i < length; i++)
        for (int b = 7; b >= 0; b--) {
            bool top = (reg & 0x8000) != 0;
            // Data bits enter at the low end, with no zero bits added after the last: the single
            // byte 0x01 gives 1.
            reg = static_cast<uint16_t>((reg << 1) | ((data[i] >> b) & 1));
            if (top)
                reg ^= 0x1021;
        }
    return reg;
}

// The fixtures' checksums are made before any test runs, in every test process: a byte at a
// time through a table, each entry the definition's eight steps for one top byte (the
// register's low byte and the data byte only shift in, the steps being linear).
uint16_t REFERENCE_FILE_CRC(const std::string &bytes) {
    static const std::vector<uint16_t> TABLE = [] {
        std::vector<uint16_t> t(256);
        const uint8_t zero = 0;
        for (unsigned top = 0; top < 256; top++)
            t[top] = BITWISE_CONTINUE(static_cast<uint16_t>(top << 8), &zero, 1);
        return t;
    }();
    uint16_t sum = 0;
    for (size_t at = 0; at < bytes.size(); at += 32768) {
        size_t end = std::min<size_t>(at + 32768, bytes.size());
        uint16_t reg = 0;
        for (size_t i = at; i < end; i++)
            reg = static_cast<uint16_t>((reg << 8 | static_cast<uint8_t>(bytes[i])) ^
                                        TABLE[reg >> 8]);
        sum = static_cast<uint16_t>(sum + reg);
    }
    return sum;
}

std::string NAME_FIELD(const std::string &name) {
    // A longer name is cut to 26 bytes and then has no ending NUL.
    std::string f = name.substr(0, 26);
    f.resize(26, '\0');
    return f;
}

std::string WORD(uint16_t w) {
    // Low byte first: 0x1234 becomes 34 12.
    return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
}

std::string RECORD(const std::string &name, uint16_t crc, uint16_t time, uint16_t date) {
    return NAME_FIELD(name) + WORD(crc) + WORD(time) + WORD(date);
}

std::string LIST(const std::vector<std::string> &names, char tail) {
    std::string s;
    for (const std::string &n : names)
        s += NAME_FIELD(n) + std::string(6, tail);
    return s;
}
