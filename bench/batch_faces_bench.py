#!/usr/bin/python3
"""Whole-process benchmark of `lumaret faces --json` over a batch of photos.

Runs the client over the same batch with -j 1, 2, 4 and 8 (medians of several
runs each) and reports the wall time, photos per second, the time against -j 1,
and the client's own work per photo (reading, decoding, resizing, letterboxing)
apart from the time spent waiting for the helper, as the client's --timing line
tells them. It also checks that every -j wrote the same bytes.

Two sets of photos, each of --photos files in a temporary folder:
  samples: the repository's sample photos (PNG, 512 to 600 pixels), repeated;
  phone:   JPEGs of phone size (4032 × 3024, quality 90) made from the
           astronaut sample, so that decoding weighs as it does on real photos.

Needs Debian's python3-pil for the phone set. The models directory is a
temporary one seeded with the repository's face detector.

Usage: bench/batch_faces_bench.py [--client build/bin/lumaret] [--runs 3]
       [--photos 48] [--jobs 1,2,4,8] [--set samples,phone]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIMING = re.compile(r'([\d.]+) ms of the client\'s own work, ([\d.]+) ms waiting for the helper')


def sample_set(folder, count):
    sources = []
    for sub in ('tests/data/photos', 'tests/data/faces'):
        for name in sorted(os.listdir(os.path.join(ROOT, sub))):
            if name.endswith(('.png', '.jpg')):
                sources.append(os.path.join(ROOT, sub, name))
    paths = []
    for i in range(count):
        source = sources[i % len(sources)]
        path = os.path.join(folder, f'{i:03}-{os.path.basename(source)}')
        shutil.copyfile(source, path)
        paths.append(path)
    return paths


def phone_set(folder, count):
    from PIL import Image
    astronaut = Image.open(os.path.join(ROOT, 'tests/data/photos/skimage_astronaut.png')).convert('RGB')
    # Four framings, so the batch is not one picture over and over.
    variants = []
    for k in range(4):
        canvas = Image.new('RGB', (4032, 3024), (90 + 20 * k, 100, 110))
        face = astronaut.resize((1400 + 300 * k, 1400 + 300 * k), Image.LANCZOS)
        canvas.paste(face, (300 + 500 * k, 200 + 100 * k))
        path = os.path.join(folder, f'phone-{k}.jpg')
        canvas.save(path, quality=90)
        variants.append(path)
    paths = []
    for i in range(count):
        path = os.path.join(folder, f'{i:03}.jpg')
        shutil.copyfile(variants[i % len(variants)], path)
        paths.append(path)
    return paths


def run(client, env, jobs, photos):
    start = time.perf_counter()
    done = subprocess.run([client, 'faces', '--json', '--timing', '-j', str(jobs)] + photos, env=env,
                          capture_output=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f'lumaret failed ({done.returncode}): {done.stderr.decode()}')
    timing = TIMING.search(done.stderr.decode())
    return seconds, float(timing.group(1)), float(timing.group(2)), done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--client', default=os.path.join(ROOT, 'build/bin/lumaret'))
    parser.add_argument('--runs', type=int, default=3)
    parser.add_argument('--photos', type=int, default=48)
    parser.add_argument('--jobs', default='1,2,4,8')
    parser.add_argument('--set', default='samples,phone')
    args = parser.parse_args()
    jobs_list = [int(j) for j in args.jobs.split(',')]
    with tempfile.TemporaryDirectory(prefix='lumaret-batch-bench-') as temp:
        models = os.path.join(temp, 'models')
        os.makedirs(models)
        shutil.copyfile(os.path.join(ROOT, 'tests/data/faces/face_detection_yunet_2023mar.onnx'),
                        os.path.join(models, 'face_detection_yunet_2023mar.onnx'))
        env = dict(os.environ, LUMARET_MODELS=models)
        env.pop('LUMARET_MODEL_MANIFEST', None)
        print(f'{os.cpu_count()} processors; medians of {args.runs} runs; {args.photos} photos per batch')
        for name in args.set.split(','):
            folder = os.path.join(temp, name)
            os.makedirs(folder)
            photos = (sample_set if name == 'samples' else phone_set)(folder, args.photos)
            run(args.client, env, 1, photos[:2])  # warm the page cache and the model file
            print(f'\n{name}:')
            print(f'{"-j":>3} {"seconds":>8} {"photos/s":>9} {"÷ -j 1":>7} {"client ms":>10} {"helper ms":>10}')
            first = None
            reference = None
            for jobs in jobs_list:
                results = [run(args.client, env, jobs, photos) for _ in range(args.runs)]
                seconds = statistics.median(r[0] for r in results)
                client_ms = statistics.median(r[1] for r in results)
                helper_ms = statistics.median(r[2] for r in results)
                for r in results:
                    if reference is None:
                        reference = r[3]
                    elif r[3] != reference:
                        sys.exit(f'output of -j {jobs} differs from -j {jobs_list[0]}')
                first = first or seconds
                print(f'{jobs:>3} {seconds:>8.2f} {len(photos) / seconds:>9.1f} {seconds / first:>7.2f} '
                      f'{client_ms:>10.1f} {helper_ms:>10.1f}')
        print('\nclient ms / helper ms: per photo, summed over the workers (the client\'s own work; '
              'waiting for the helper\'s reply)')


if __name__ == '__main__':
    main()
