// Fields of the 16-bit DOS date and time stamps kept by FAT directory entries
// (and, paired into one 32-bit value, by exFAT file entries).
//   date: bits 9-15 years since 1980, bits 5-8 month 1-12, bits 0-4 day 1-31
//   time: bits 11-15 hour, bits 5-10 minute, bits 0-4 seconds / 2
// The stamps carry no time zone: on FAT they are local wall-clock time; exFAT
// adds an offset from UTC to each (UtcOffset bytes of its file entry).
#pragma once
#include <cstdint>

inline uint32_t DosDateYear(uint16_t date) { return date >> 9; }
inline uint32_t DosDateMonth(uint16_t date) { return (date >> 5) & 0x0F; }
inline uint32_t DosDateDay(uint16_t date) { return date & 0x1F; }
inline uint32_t DosTimeHour(uint16_t time) { return time >> 11; }
inline uint32_t DosTimeMinute(uint16_t time) { return (time >> 5) & 0x3F; }
// Callers multiply by 2 to get seconds.
inline uint32_t DosTimeTwoSecondCount(uint16_t time) { return time & 0x1F; }
