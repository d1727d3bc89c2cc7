// A reader that shares no code with the others: Go's own decoders (image/png,
// image/gif, image/jpeg and golang.org/x/image's bmp, tiff and webp). Writes
// the first picture of the file, laid over white, as a 16-bit PPM on
// standard output; exits 1 with the decoder's message when it refuses the file.
package main

import (
	"bufio"
	"fmt"
	"image"
	_ "image/gif"
	_ "image/jpeg"
	_ "image/png"
	"os"

	_ "golang.org/x/image/bmp"
	_ "golang.org/x/image/tiff"
	_ "golang.org/x/image/webp"
)

func main() {
	f, err := os.Open(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	img, _, err := image.Decode(bufio.NewReader(f))
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	b := img.Bounds()
	w := bufio.NewWriterSize(os.Stdout, 1<<20)
	fmt.Fprintf(w, "P6\n%d %d\n65535\n", b.Dx(), b.Dy())
	for y := b.Min.Y; y < b.Max.Y; y++ {
		for x := b.Min.X; x < b.Max.X; x++ {
			r, g, bl, a := img.At(x, y).RGBA() // premultiplied, 16 bits
			for _, c := range []uint32{r, g, bl} {
				v := c + 0xffff - a
				w.WriteByte(byte(v >> 8))
				w.WriteByte(byte(v))
			}
		}
	}
	w.Flush()
}
