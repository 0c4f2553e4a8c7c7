#include <limits>

#include "lumaret-client/batch.h"
#include "lumaret-client/cli.h"

namespace lumaret::client {
namespace {
constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();
}  // namespace

std::span<const Command> commands() {
  static const std::vector<Command> table{
      {"faces", "PHOTO OUT.png | --json PHOTO...", "find faces; draw boxes, the five landmarks and scores",
       "PHOTO is a picture (JPEG, PNG, GIF, BMP, PGM/PPM, TGA) or a camera RAW file. It is fitted\n"
       "into the detector's 640×640 frame (aspect ratio kept) and the faces are mapped back to the\n"
       "photo's own pixels. The table of faces goes to standard output. With --json, one line per photo, in the order given:\n"
       "{\"file\", \"width\", \"height\", \"faces\": [{\"box\": [left, top, width, height], \"score\",\n"
       "\"landmarks\": [[x, y] ×5]}]}, or {\"file\", \"error\"}; the exit status is 1 if any failed. A\n"
       "\"file\" that is not UTF-8 is given as {\"bytes\": BASE64}.",
       with_batch_options({}, true), 1, kAny, run_faces,
       [](const Args& args) { return check_batch(args, 2, 2, "PHOTO OUT.png"); }},
      {"people", "PHOTO... | --json PHOTO...", "who is who: the faces of one or more photos grouped by person",
       "Finds the faces, aligns each on its landmarks into a 112×112 crop, prints the cosine\n"
       "similarity of their identity vectors for every pair, and groups the faces into people:\n"
       "two faces at 0.363 or more are one person, and so is every chain of such pairs. Needs\n"
       "the faces and people extensions. With --json, one line per photo as \"faces --json\"\n"
       "writes it, then {\"similarities\": [{\"a\", \"b\", \"similarity\"}], \"threshold\",\n"
       "\"people\": [[FACE, ...], ...]}, each FACE (a, b too) {\"file\", \"input\", \"face\"} (from 0).",
       with_batch_options({{"crops", "FILE.png", "also write the aligned crops side by side, numbered"}}, true), 1,
       kAny, run_people, [](const Args& args) -> Status {
         if (args.has("json") && args.has("crops")) return fail("--crops does not go with --json");
         return check_batch(args, 1, 64, "one to 64 photos");
       }},
      {"masks", "PHOTO OUT.png", "select an object by clicks; draw the mask over the photo",
       "Each point is X,Y: a number with a decimal point is a fraction of the width or height\n"
       "(0.5,0.25), a whole number is a pixel (320,120). The helper encodes the photo once and\n"
       "answers the clicks with a mask, which is stretched back to the photo.",
       {{"point", "X,Y", "a click on the object (repeatable)", true},
        {"background", "X,Y", "a click on what is not the object (repeatable)", true},
        {"whole", "", "prefer the whole object to the part under the clicks"},
        {"mask-out", "FILE.png", "also write the mask itself, full size"}},
       2, 2, run_masks},
      {"remove", "PHOTO MASK OUT.png", "remove the object a mask marks and fill its place",
       "MASK is an image file (stretched to the photo): white, or opaque where it has alpha,\n"
       "marks what to remove. A square around the object is filled at 512×512 by LaMa, or by\n"
       "the diffusion remover when remove-hq is installed (then with a progress bar; Ctrl-C\n"
       "stops it), and blended back into the photo.",
       {{"seed", "N", "the diffusion remover's seed (default 0: from the picture)"}},
       3, 3, run_remove},
      {"expand", "PHOTO OUT.png", "generate new surroundings for a photo, or fill a masked part",
       "Without --mask the photo is fitted into the middle of a 1024×1024 canvas, leaving a\n"
       "margin around it, and the margin is generated; OUT.png is the whole canvas. With\n"
       "--mask (an image file, white marks what to generate) photo and mask are stretched to\n"
       "the canvas and the result back to the photo's size. The run shows its steps; Ctrl-C\n"
       "stops it. Needs the expand extension (and expand-text for --prompt).",
       {{"prompt", "TEXT", "what to generate"},
        {"seed", "N", "seed of the noise (default 0: from the picture)"},
        {"strength", "S", "below 1 starts from the picture instead of noise (default 1)"},
        {"margin", "F", "the generated border, as a fraction of the photo's longer side (default 0.2)"},
        {"mask", "FILE", "generate only where this mask is white"}},
       2, 2, run_expand},
      {"depth", "PHOTO OUT.png", "a relative depth map, brighter is nearer",
       "The photo is stretched to the model's 518×518 and the map back to the photo's size.",
       {{"colour", "", "a colour map instead of grey"}},
       2, 2, run_depth},
      {"parts", "PHOTO OUT.png", "portrait parts: hair, skin, clothes; one overlay per class",
       "Writes OUT.png with every class coloured, and OUT-{class}.png with one class each\n"
       "(background, hair, body-skin, face-skin, clothes, others).",
       {}, 2, 2, run_parts, check_parts},
      {"denoise", "RAW OUT.png", "denoise a RAW file with the RAW denoiser, tile by tile",
       "The RAW helper decodes the file to linear floats; the client cuts 512×512 tiles (with\n"
       "overlap and mirrored edges), converts them to linear Rec. 2020, has the AI helper\n"
       "denoise each, and joins them into an sRGB preview. Needs the denoise extension.",
       {{"size", "N", "decode with the longer side at most N pixels (default 2560)"},
        {"exposure", "EV", "brighten the preview by EV stops"},
        {"before", "FILE.png", "also write the preview before denoising"}},
       2, 2, run_denoise},
      {"raw", "RAW OUT.png", "decode a camera RAW file; write an sRGB preview",
       "The RAW helper decodes to linear floating-point RGB in the sensor's order (camera white\n"
       "balance); the preview encodes those values with the sRGB curve, clipping above 1, and is\n"
       "turned upright by the orientation the file stores. --region is taken in the sensor's order.",
       {{"size", "N", "longer side at most N pixels (default 2560)"},
        {"untouched", "", "full size, without noise reduction and sharpening"},
        {"region", "X,Y,W,H", "a part of the full-size picture, as fractions"},
        {"exposure", "EV", "brighten (or darken, negative) the preview by EV stops"}},
       2, 2, run_raw},
      {"kelvin", "RAW | --json RAW...", "the as-shot white balance of a RAW file: temperature and tint",
       "With --json, one line per file, in the order given: {\"file\", \"temperature\", \"tint\"},\n"
       "or {\"file\", \"error\"} (a file that holds no as-shot white balance among them).",
       with_batch_options({}, false), 1, kAny, run_kelvin,
       [](const Args& args) { return check_batch(args, 1, 1, "RAW"); }},
      {"models", "", "the extension catalogue: sizes, what is installed, what can be removed",
       "Installed files are hashed against their digests: `yes` is verified, `damaged` fails its digest\n"
       "(it is downloaded again at its next use), `unverified` has no digest to check it against\n"
       "(restore the manifest it came with); a line under the table says which file and why.",
       {{"json", "", "one JSON line per extension"}}, 0, 0, run_models},
      {"install", "EXTENSION", "download and install an extension, with a progress bar",
       "EXTENSION is a name of the catalogue (lumaret models). A second helper process polls the\n"
       "download's size while the first one installs, as the editor does.",
       {}, 1, 1, run_install},
      {"uninstall", "EXTENSION", "remove an extension (remove-hq, expand, expand-text)", "", {}, 1, 1, run_uninstall},
      {"tools", "", "the editor's tools, through the assistant bridge",
       "Starts lumaret-mcp as an assistant's host does, says initialize, and lists the tools.",
       {}, 0, 0, run_tools, nullptr, editor_socket_text},
      {"call", "TOOL [JSON]", "call one of the editor's tools with a JSON object of arguments", "", {}, 1, 2, run_call,
       nullptr, editor_socket_text},
  };
  return table;
}

}  // namespace lumaret::client
