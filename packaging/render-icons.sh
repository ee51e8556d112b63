#!/usr/bin/env bash
# Renders the application icon from the program's 32x32 XPM into the file
# names the install rules take: x10-<size>.png for each size given and x10.svg
# (one square per run of pixels of a colour, so it stays sharp at any size).
# The install rules use these only for the names resources/icons/app/ lacks.
#
#   render-icons.sh <icon.xpm> <output dir> <size>...
set -euo pipefail
xpm=$1
out=$2
shift 2
mkdir -p "$out"
for size in "$@"; do
    # Whole multiples of 32 keep the pixels square; the other sizes are
    # averaged down or up.
    if (( size % 32 == 0 )); then filter=Point; else filter=Box; fi
    convert "$xpm" -filter "$filter" -resize "${size}x${size}" "PNG32:$out/x10-$size.png.tmp"
    mv "$out/x10-$size.png.tmp" "$out/x10-$size.png"
done

# ImageMagick's pixel listing ("x,y: (r,g,b,a)  #RRGGBBAA  name"), one rect
# per run of equal opaque pixels on a row.
convert "$xpm" -depth 8 txt:- | awk '
    NR == 1 {
        split($5, dim, ",")
        printf "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" shape-rendering=\"crispEdges\">\n", dim[1], dim[2], dim[1], dim[2]
        next
    }
    function flush() {
        if (runColour != "") {
            printf "  <rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"1\" fill=\"#%s\"/>\n", runX, runY, runLen, runColour
        }
        runColour = ""
    }
    {
        split($1, xy, "[,:]")
        x = xy[1]; y = xy[2]
        hex = substr($3, 2)
        alpha = substr(hex, 7, 2)
        colour = (length(hex) == 8 && alpha == "00") ? "" : substr(hex, 1, 6)
        if (y != runY || colour != runColour || x != runX + runLen) {
            flush()
            if (colour != "") { runColour = colour; runX = x; runY = y; runLen = 0 }
        }
        if (colour != "") runLen++
    }
    END { flush(); print "</svg>" }
' >"$out/x10.svg.tmp"
mv "$out/x10.svg.tmp" "$out/x10.svg"
