// Program "compareMode": the compare view's join of two pictures at a wipe line.
//
// Argument 0 is the region written (int4 x0, y0, x1, y1); each image is followed by its data box.
// Pixel (x, y) of the output takes the first picture at (x, y) - offsetA when its centre lies on
// or right of the line (x + 0.5 >= line), else the second picture at (x, y) - offsetB; a picture
// reads zero outside its data box.

float4 sample(read_only image2d_t image, int4 dod, int2 p) {
    if (p.x < dod.x || p.y < dod.y || p.x >= dod.z || p.y >= dod.w) return (float4)(0.0f);
    return read_imagef(image, kBorder, p - dod.xy);
}

__kernel void split(int4 region, read_only image2d_t a, int4 aDod, read_only image2d_t b, int4 bDod,
                    write_only image2d_t dst, int4 dstDod, int2 offsetA, int2 offsetB, float line) {
    int2 p = region.xy + (int2)((int)get_global_id(0), (int)get_global_id(1));
    if (p.x >= region.z || p.y >= region.w) return;
    float4 v = ((float)p.x + 0.5f >= line) ? sample(a, aDod, p - offsetA) : sample(b, bDod, p - offsetB);
    write_imagef(dst, p - dstDod.xy, v);
}
