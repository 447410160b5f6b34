// Program "compareMode": the compare view's join of two pictures at a wipe line.
//
// Pixel (x, y) of the region takes the first picture at (x, y) - offsetA when its centre lies on
// or right of the line (x + 0.5 >= line), else the second picture at (x, y) - offsetB; a picture
// reads zero outside its data box.

__kernel void split(int4 region, read_only image2d_t a, int4 aDod, read_only image2d_t b, int4 bDod,
                    write_only image2d_t dst, int4 dstDod, int2 offsetA, int2 offsetB, float line) {
    int2 p = regionPixel(region);
    if (!inRegion(region, p)) return;
    float4 v = ((float)p.x + 0.5f >= line) ? readPixel(a, aDod, p - offsetA) : readPixel(b, bDod, p - offsetB);
    writePixel(dst, dstDod, p, v);
}
