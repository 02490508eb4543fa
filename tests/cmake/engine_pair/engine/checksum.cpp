#include "camera.h"

// Computes the reflected CRC-32 of a NUL-terminated text bit by bit, with no table.
unsigned long scratch_checksum(const char* text) {
    unsigned long crc = 0xFFFFFFFFul;
    for (; *text; ++text) {
        crc ^= static_cast<unsigned char>(*text);
        for (int bit = 0; bit < 8; ++bit) {
            // 0 - (crc & 1) is all ones only when the low bit is set, so the polynomial is XORed
            // in just then.
            crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1ul)));
        }
    }
    return crc ^ 0xFFFFFFFFul;
}
