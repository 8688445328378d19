#!/usr/bin/env python3
"""Sets u32 fields of an exFAT boot sector in both boot regions (main at
sector 0, backup at sector 12) and redoes each region's checksum sector.

Usage: patch_exfat_boot.py IMAGE OFFSET=VALUE ...   (offsets in the boot sector)
"""
import struct
import sys

REGION_SECTORS = 12  # boot sector, 8 extended, OEM, reserved, checksum


def region_checksum(data, sector):
    total = 0
    for i, byte in enumerate(data[:11 * sector]):
        if i in (106, 107, 112):  # volume flags and percent in use
            continue
        total = ((total >> 1) | ((total & 1) << 31)) + byte
        total &= 0xFFFFFFFF
    return total


def main():
    path = sys.argv[1]
    fields = [tuple(int(x, 0) for x in arg.split('=')) for arg in sys.argv[2:]]
    with open(path, 'r+b') as fh:
        first = fh.read(512)
        sector = 1 << first[0x6C]
        for region in (0, REGION_SECTORS):
            fh.seek(region * sector)
            data = bytearray(fh.read(REGION_SECTORS * sector))
            for offset, value in fields:
                struct.pack_into('<I', data, offset, value)
            checksum = struct.pack('<I', region_checksum(data, sector))
            data[11 * sector:] = checksum * (sector // 4)
            fh.seek(region * sector)
            fh.write(data)


if __name__ == '__main__':
    main()
