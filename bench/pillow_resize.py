"""Times one Pillow Lanczos resize of a raw RGB picture to 1024 x 1024 (after
one untimed warm-up) and prints the seconds; used by lanczos_bench."""
import sys
import time

from PIL import Image


def main(path, width, height):
    with open(path, "rb") as f:
        image = Image.frombytes("RGB", (width, height), f.read())
    image.resize((1024, 1024), Image.LANCZOS)
    start = time.perf_counter()
    image.resize((1024, 1024), Image.LANCZOS)
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
