#include "lumaret-client/cli.h"

namespace lumaret::client {

std::span<const Command> commands() {
  static const std::vector<Command> table{
      {"faces", "PHOTO OUT.png", "find faces; draw boxes, the five landmarks and scores",
       "PHOTO is a PNG, JPEG or camera RAW file. It is fitted into the detector's 640×640 frame\n"
       "(aspect ratio kept) and the faces are mapped back to the photo's own pixels. The table of\n"
       "faces goes to standard output.",
       {}, 2, 2, run_faces},
      {"people", "PHOTO...", "compare the faces of one or more photos by their identity vectors",
       "Finds the faces, aligns each on its landmarks into a 112×112 crop, and prints the cosine\n"
       "similarity of every pair. Needs the faces and people extensions.",
       {{"crops", "FILE.png", "also write the aligned crops side by side, numbered"}},
       1, 64, run_people},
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
       {}, 2, 2, run_parts},
      {"denoise", "RAW OUT.png", "denoise a RAW file with the RAW denoiser, tile by tile",
       "The RAW helper decodes the file to linear floats; the client cuts 512×512 tiles (with\n"
       "overlap and mirrored edges), converts them to linear Rec. 2020, has the AI helper\n"
       "denoise each, and joins them into an sRGB preview. Needs the denoise extension.",
       {{"size", "N", "decode with the longer side at most N pixels (default 2560)"},
        {"exposure", "EV", "brighten the preview by EV stops"},
        {"before", "FILE.png", "also write the preview before denoising"}},
       2, 2, run_denoise},
      {"raw", "RAW OUT.png", "decode a camera RAW file; write an sRGB preview",
       "The RAW helper decodes to linear floating-point RGB (no rotation, camera white balance);\n"
       "the preview encodes those values with the sRGB curve, clipping above 1.",
       {{"size", "N", "longer side at most N pixels (default 2560)"},
        {"untouched", "", "full size, without noise reduction and sharpening"},
        {"region", "X,Y,W,H", "a part of the full-size picture, as fractions"},
        {"exposure", "EV", "brighten (or darken, negative) the preview by EV stops"}},
       2, 2, run_raw},
      {"kelvin", "RAW", "the as-shot white balance of a RAW file: temperature and tint", "", {}, 1, 1, run_kelvin},
      {"models", "", "the extension catalogue: sizes, what is installed, what can be removed", "", {}, 0, 0,
       run_models},
      {"install", "EXTENSION", "download and install an extension, with a progress bar",
       "EXTENSION is a name of the catalogue (lumaret models). A second helper process polls the\n"
       "download's size while the first one installs, as the editor does.",
       {}, 1, 1, run_install},
      {"uninstall", "EXTENSION", "remove an extension (remove-hq, expand, expand-text)", "", {}, 1, 1, run_uninstall},
      {"tools", "", "the editor's tools, through the assistant bridge",
       "Starts lumaret-mcp as an assistant's host does, says initialize, and lists the tools.\n"
       "The editor's socket is LUMARET_ASSISTANT_SOCKET (default ~/Library/Application\n"
       "Support/Lumaret/assistant.sock).",
       {}, 0, 0, run_tools},
      {"call", "TOOL [JSON]", "call one of the editor's tools with a JSON object of arguments", "", {}, 1, 2, run_call},
  };
  return table;
}

}  // namespace lumaret::client
