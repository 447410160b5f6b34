// What each effect does, in one sentence: the first words of its --describe, and the column
// "what it does" of the catalogue (docs/effects.md), which scripts/effects-catalogue takes from
// --describe. One row an effect of the effect table; the service test of the descriptions fails on
// an effect without one.
#include "host/fxservice/EffectSummaries.h"

namespace fxservice {

namespace {

// A row holds two plain pointers to string literals, so the table needs no allocation and no code
// to set it up before use. Both fields have the same type and the rows are filled in by position:
// a row with identifier and sentence swapped still compiles, and its effect is then simply not
// found.
struct Summary {
    // The effect's identifier as code and command line use it, not its displayed name. It is
    // matched letter for letter, so the irregular spellings matter: "flare_chromaBands" has an
    // underscore, "superLED" and "stMap" have their own capitals. If an effect's identifier
    // changes, this row must change with it, or effectSummary() returns null for the new one. It
    // must not be null, since the comparison reads it up to its terminating zero.
    char const* effect;
    // One sentence for a user, with its full stop. A long one is written as several literals that
    // the compiler joins without adding anything, so the space at each break must stand inside the
    // quotes: "with its own " followed by "placement." reads correctly, while dropping that space
    // would give "its ownplacement.". A comma between the pieces would start a third initializer,
    // which the two fields cannot take, and the row would not compile.
    char const* text;
};

// The order of rows does not affect the result: lookup goes by identifier, so related effects
// stand together for the reader and a new row may go anywhere. An identifier must appear once, as
// a second row for it would never be reached. Some sentences state figures or defaults, such as
// blur 20 giving about 9 pixels at 1080 lines, the 21 formulas of "mathComposite" or white from 73
// on in "overexpose"; nothing here computes them, so a change to such an effect has to be carried
// into its sentence by hand.
Summary const kSummaries[] = {
    {"borders",
     "Frames the picture with a border (straight, torn or rough edged) of a colour, with its own "
     "placement."},
    {"colorInfrared",
     "Gives the picture the false colours of colour infrared film, foliage turning magenta and skies blue."},
    {"colorShadow",
     "A two-tone poster look: the parts past a brightness threshold take two colours through a gradient, "
     "the rest a background colour."},
    {"harrisShutter", "Offsets the red, green and blue channels in time, so that moving parts leave coloured fringes."},
    {"infrared", "Imitates black-and-white infrared film: a filtered grey image with glowing highlights."},
    {"nightVision", "Imitates a night-vision scope: a green-tinted, grainy, brightened image with a soft glow."},
    {"xray", "Inverts and grades the picture into the look of an X-ray plate."},
    {"vyxDetail", "Brings out or softens detail at coarse, medium and fine scales."},
    {"multiBlur",
     "Blurs the picture by an amount relative to the frame's height (blur 20 spreads an edge by a standard "
     "deviation of about 9 pixels at 1080 lines, 4.8 at 540), with a choice of box, pyramid or Gaussian "
     "quality."},
    {"channelMultiBlur", "Blurs each of the red, green, blue and alpha channels by its own share of one amount."},
    {"smearBlur", "Smears the picture along a path of zoom, turn and shift between a start and an end transform."},
    {"directionalBlur", "Blurs the picture along one angle, as motion in a straight line would."},
    {"channelYUVMultiBlur",
     "Blurs the luma, the two colour-difference channels and alpha each by its own share of one amount."},
    {"radialBlur",
     "Smears the picture about a centre: the radial amount zooms it (both ways, or outward only with the "
     "Zoom blur type) and the rotation amount spins it."},
    {"mlMotionBlur", "Adds motion blur along the motion the optical flow finds between a clip's frames."},
    {"lensBlur", "Blurs the picture through a lens iris, by depth where a depth map (made or given) says so."},
    {"sltBlur", "Blurs the picture by an amount a matte sets at each pixel."},
    {"blackAndWhite",
     "Turns the picture grey through a colour filter of a film's or a lens's, with brightness, contrast "
     "and gamma."},
    {"defog", "Takes haze off the picture, more with the depth it estimates toward a vanishing point, then grades it."},
    {"develop",
     "Grades the picture as a raw developer does: white balance, exposure, recovery, fill, blacks, "
     "vibrance."},
    {"enhancing", "Boosts the colours a chosen enhancing filter glass would pick out (reds, foliage, sky)."},
    {"colorCorrect",
     "Grades the picture: hue, saturation, brightness, contrast, gamma, temperature, cyan-magenta and red, "
     "green and blue gains, over the whole picture and again by shadows, midtones and highlights, with a "
     "flash of colour over it."},
    {"highContrast", "Raises the picture's contrast with a film-like curve."},
    {"kelvin",
     "Shifts the picture's colour temperature from one Kelvin value to another, optionally through a "
     "gradient."},
    {"lowContrast", "Lowers the picture's contrast by lifting its shadows with a soft light."},
    {"polarizer", "Deepens skies and takes glare off the picture as a polarising filter does, with a warming layer."},
    {"selectiveSaturation", "Sets the saturation of shadows, midtones and highlights each on its own."},
    {"shadowsHighlights", "Lifts the shadows and holds back the highlights, each by a gamma over its own range."},
    {"fstop",
     "Changes exposure in f-stops, over the whole picture and by shadows, midtones and highlights, per "
     "channel."},
    {"fluorescent",
     "Gives the picture the cold cast of fluorescent light: green lowered and blue raised by a small "
     "offset, every channel then brightened by the same share (a violet-blue tint)."},
    {"haze", "Takes haze off the picture: DeFog reduced to an amount and a temperature."},
    {"colorLink", "Matches the picture's colours to a sample taken from another layer or frame."},
    {"bleachBypass",
     "Imitates skipping the bleach in film processing: the picture's own luminance laid over it in "
     "overlay, deepening darks and lifting lights, with saturation, contrast and warmth controls."},
    {"curves",
     "Bends the picture's tones through a master curve and a curve per channel (flat until given, --set "
     "curves=...), each pulled toward or away from the straight line by its response slider."},
    {"dayForNight", "Makes a day shot look like night: darkened, blue moonlight, softened."},
    {"filmStocks",
     "Builds a film look from its parts: a response curve, a black-and-white mix, a filter, sharpening, "
     "diffusion and a vignette, each flat or off until moved; no control picks a named stock."},
    {"looks",
     "Builds a finished look from a fixed chain: black and white, a grade, diffusion, a graduated colour "
     "filter, a gel, bleach bypass, cross processing, a flash, overexposure and grain, each off until "
     "moved."},
    {"threeStrip", "Imitates three-strip colour film's saturated separations."},
    {"vyxVignette", "Darkens (or colours) the edges of the picture with a shaped, softened vignette."},
    {"grunge", "Lays film dirt, hairs, scratches and blotches over the picture."},
    {"twoStrip", "Imitates two-strip colour film's limited red-cyan palette."},
    {"flashing", "Pre-exposes the picture to light, lifting shadows and highlights with a colour."},
    {"filmGlow", "Makes the picture's highlights glow with the soft halation of film."},
    {"atmosphericGlow", "Glows the picture's highlights through drifting smoke and flicker."},
    {"smokeFogWrapper", "Lays drifting smoke and fog over the picture."},
    {"orbsPlus", "Lays soft out-of-focus orbs of light over the picture."},
    {"lightFlicker", "Makes the picture's brightness and colour flicker over time."},
    {"grain", "Adds film grain, mono or per channel, by size, amount and tonal response."},
    {"colorGrad", "Lays a colour over the picture through a gradient, as a graduated filter does."},
    {"colorSpot", "Lays a colour over the picture around a soft spot (inside the spot with Invert off)."},
    {"colorizeGradient", "Maps the picture's tones onto a gradient of up to three colours."},
    {"dualGrad", "Lays two colours over the picture from opposite sides of a gradient."},
    {"gels", "Lays a coloured gel's colour over the picture, optionally through a gradient."},
    {"ndGrad", "Darkens part of the picture through a neutral-density gradient."},
    {"photographic", "Lays a photographic filter's colour over the picture."},
    {"radialTint", "Tints the picture with up to four colours around a centre."},
    {"sepia", "Tones the picture sepia."},
    {"skinTone", "Warms the picture with a colour that flatters skin."},
    {"splitTone", "Tints shadows, midtones and highlights each with its own colour."},
    {"sunset", "Lays the colours of a sunset over the picture through graded bands."},
    {"vyxTint", "Tints the picture with a colour, optionally over a black-and-white version and through a gradient."},
    {"deband", "Takes away the small steps of colour banding."},
    {"deblock", "Takes away the seams of an 8 x 8 block grid left by heavy compression."},
    {"beautyStudio", "Smooths skin and evens its tones within a skin-colour matte, keeping detail elsewhere."},
    {"magicSharp", "Sharpens the picture edge-aware, at up to four scales, without halos."},
    {"mlDenoise", "Removes noise it estimates from the picture (non-local means in the stand-in learning library)."},
    {"mlUpRes",
     "Enlarges the picture about a centre and sharpens the result; the frame keeps its size, so the "
     "enlargement is a zoom into the picture."},
    {"mlFrameFixer", "Replaces a bad frame of a clip with one made from its neighbours."},
    {"colorPaste",
     "Turns the picture into one flat colour (white by default) whose opacity is the picture's brightness: "
     "a luma matte in a colour."},
    {"edgeComposite",
     "Grades and blurs the edge band of the layer's alpha, to blend a keyed edge into its background."},
    {"holdoutComposite", "Lays the layer onto a background by its brightness instead of its alpha."},
    {"mathComposite",
     "Combines the layer with a background by one of 21 formulas (add, subtract, multiply, difference...), "
     "with a gain and a black clip; the result keeps the layer's alpha unless Channels takes RGBA."},
    {"nonAdditiveMix", "Combines the layer and a background by brightness instead of by addition."},
    {"opticalDissolve", "Fades the picture out along a quadratic curve of its opacity."},
    {"csComposite",
     "Composites the layer through a matte, with an opacity, a transform, a blur, a grade, grain and a "
     "drop shadow."},
    {"pickwellFilter",
     "Turns a region chosen with the Pickwell mask (or the planar tracker) into the output: a matte, an "
     "alpha channel or the masked picture."},
    {"alphaComposite", "Composites the layer over a background in one of the usual blend modes."},
    {"corvaleStudio",
     "Keys a green or blue screen: analysis, spill removal, matte clean-up, light wrap and composite over "
     "a background."},
    {"lightWrapClassic", "Wraps the background's light around the edges of the keyed layer."},
    {"edgeCleaner", "Cleans the edges of a key against the unkeyed picture."},
    {"spillRemover", "Takes the screen's colour spill off a keyed picture."},
    {"linearLumaKey", "Keys the picture by its brightness."},
    {"linearColorKey", "Keys the picture by closeness to a key colour, weighing the channels as set."},
    {"twoWayKey", "Keys a colour while keeping a second colour, for hard keys."},
    {"mlDepthEstimation", "Makes a depth map of the picture from its single-image cues."},
    {"cameraShake", "Shakes the picture from frame to frame as a hand-held camera would, with motion blur if asked."},
    {"chromaticAberration", "Shifts and scales the colour channels apart, as a lens's colour fringing does."},
    {"defringe",
     "Pulls chosen hues (red, green, blue, cyan, magenta, yellow) toward their own luminance, each by its "
     "own amount, to take colour fringes off."},
    {"lensDistortion", "Bends the picture as a lens's barrel or pincushion distortion does."},
    {"radialExposure", "Changes exposure toward the picture's edges or within a spot."},
    {"wideAngleLens", "Bends the picture as a wide-angle lens does."},
    {"ambientLight", "Lights the picture with a colour of ambient light."},
    {"flare_chromaBands", "Draws rainbow bands of a lens flare over the picture."},
    {"eyeLight", "Adds a soft catch light to a region of the picture, typically the eyes."},
    {"vyxGlow", "Makes the picture glow: a blurred, graded copy blended over it."},
    {"glowDarks", "Makes the picture's dark parts glow."},
    {"glowEdges", "Makes the picture's edges glow."},
    {"iceHalos", "Draws ice-crystal halos of light around the bright parts of the picture."},
    {"keyLight", "Relights the picture in the gradient domain from a key light's direction or point."},
    {"lensFlare", "Draws a lens flare of the elements its flare description holds."},
    {"light", "Lights the picture through a gobo (a patterned mask) with displacement and shadow."},
    {"overexpose",
     "Flashes the picture as an over-exposure does: a blurred copy added on as a bloom and the whole lifted "
     "toward white, both by Amount (white from 73 on)."},
    {"rays", "Draws rays of light streaming from the picture's bright parts."},
    {"reflector", "Adds coloured light to one band of the picture's brightness, as a reflector board does."},
    {"relight", "Relights the picture with a shaped light."},
    {"multiStar", "Draws star-filter spikes on the picture's bright points."},
    {"streaks", "Draws horizontal and vertical streaks from the picture's bright parts."},
    {"lightLeaks", "Lays the warm colours of film light leaks over the picture."},
    {"witnessProtection", "Blurs, pixelates or scrambles the faces it detects."},
    {"licensePlateML", "Blurs, pixelates or scrambles the licence plates it detects."},
    {"centerSpot", "Softens the picture outside a clear centre spot."},
    {"depthOfField", "Blurs the picture by depth from a layer, a gradient or a matte."},
    {"vyxDiffusion", "Diffuses the picture's light as a diffusion filter does."},
    {"doubleFog", "Lays two fogs over the picture: a depth fog and a glowing one."},
    {"fog", "Lays a blurred, glowing fog over the picture."},
    {"frost", "Diffuses the picture as a frosted filter does."},
    {"halo", "Spreads a halo of light around the picture's bright parts."},
    {"mist", "Lays a soft mist of the picture's light over it."},
    {"net", "Softens the picture as a stocking net over the lens does."},
    {"rackFocus", "Throws the picture out of focus through an iris of facets."},
    {"silk", "Softens the picture as a silk stocking over the lens does."},
    {"splitField", "Keeps one side of a split sharp and blurs the other, as a split-field diopter does."},
    {"dve", "Moves, scales, turns, crops and corner-pins the picture in 3-D."},
    {"prismBlur", "Smears the picture through a prism, splitting its colours along the path."},
    {"videoGlitch", "Breaks the picture up with digital video glitches at random or timed moments."},
    {"superLED", "Renders the picture as the lamps of an LED screen."},
    {"mirror", "Mirrors the picture about a line through a point."},
    {"mosaic", "Pixelates the picture into cells."},
    {"grungeTexture", "Hands its input on: it has no look of its own."},
    {"scanlineTexture", "Lays video scan lines, colour roll and noise over the picture."},
    {"texture", "Lays a grey texture synthesised from the texture library over the picture."},
    {"audioVis",
     "Draws an audio file's waveform or spectrum as bars or dots, through optional looks (gradient, "
     "mirror, polar warp, glow), over a background: a solid black at its defaults, or the picture with "
     "Source."},
    {"mlRetimer", "Changes a clip's speed, making the frames between from the motion it finds."},
    {"dissolveTransition", "Cross-fades from the outgoing clip to the incoming one, with a grade at the middle."},
    {"dissolveBlurTransition", "Cross-fades through a blur that peaks at the middle."},
    {"compositeTransition", "Cross-fades by compositing the incoming clip in a blend mode."},
    {"dissolveFilmGlowTransition", "Cross-fades through a film glow that peaks at the middle."},
    {"dissolveChannelMultiBlurTransition", "Cross-fades through a per-channel blur."},
    {"dissolveDirectionalBlurTransition", "Cross-fades through a directional blur."},
    {"dissolveSmearBlurTransition", "Cross-fades through a smear along a path."},
    {"dissolvePrismTransition", "Cross-fades through a prism smear."},
    {"dissolveLensFlareTransition", "Cross-fades through a lens flare that sweeps the frame."},
    {"dissolveMultiStarTransition", "Cross-fades through star-filter spikes."},
    {"dissolveRaysTransition", "Cross-fades through rays of light."},
    {"dissolveCrashZoomTransition", "Cross-fades through a fast zoom smear."},
    {"dissolveCrossZoomTransition", "Zooms out of the outgoing clip and into the incoming one."},
    {"dissolveSpinBlurTransition", "Cross-fades through a spinning blur."},
    {"dissolveRackFocusTransition", "Cross-fades through a defocus, as racking focus does."},
    {"dissolveCameraShakeTransition", "Cross-fades through a camera shake."},
    {"dissolveLightLeaksTransition", "Cross-fades through film light leaks."},
    {"dissolveVideoGlitchTransition", "Cross-fades through video glitches."},
    {"swishPan", "Pans fast from the outgoing clip to the incoming one with a motion blur."},
    {"radialWipe", "Wipes to the incoming clip through a circle growing from a centre."},
    {"vignetteWipe", "Wipes to the incoming clip through a growing ellipse."},
    {"rectangularWipe", "Wipes to the incoming clip through a growing rectangle."},
    {"linearWipe", "Wipes to the incoming clip along a straight edge."},
    {"textureWipe", "Wipes to the incoming clip through a texture's tones."},
    {"swishGlow", "Swish pan with a film glow."},
    {"swishPrism", "Swish pan with a prism smear."},
    {"swishWarp", "Swish pan with a wide-angle bend."},
    {"swishFilmRoll", "Rolls the film from the outgoing clip to the incoming one, with grunge and glow."},
    {"flutterCut", "Cuts back and forth between the clips and colour flashes before settling on the incoming clip."},
    {"dissolveMosaic", "Cross-fades through a mosaic of cells."},
    {"dissolveSmokeAndFog", "Cross-fades through drifting smoke and fog."},
    {"dissolveAtmosphericGlow", "Cross-fades through an atmospheric glow."},
    {"smokeWipe", "Wipes to the incoming clip through a smoke matte."},
    {"dissolveOrbs", "Cross-fades through orbs of light."},
    {"pinWarp", "Pulls points of the picture from where they start to where they end, with pins holding the rest."},
    {"polarWarp", "Maps the picture onto rings and spokes around a centre."},
    {"vectorDisplace", "Displaces the picture along directions a map's channels give."},
    {"stMap", "Remaps the picture through an ST map's coordinates."},
    {"displacement", "Displaces the picture horizontally and vertically by a map's channels."},
    {"polarDisplace", "Displaces the picture radially and around a centre by a map's channels."},
    {"ripple", "Sends water ripples out from a centre, with light on their crests."},
};

}  // namespace

// Returns the sentence itself, not a copy: a pointer to a literal that lasts as long as the
// program, which the caller may keep but must not free. The result can be null, so test it before
// building a std::string from it or streaming it, both of which are undefined for a null pointer.
// For example "sepia" gives "Tones the picture sepia.", while "Sepia", with a capital, gives null.
char const* effectSummary(std::string const& effectId) {
    // The == compares characters because its left side is a std::string; if the parameter became a
    // char const*, the same line would compare addresses and could fail for equal texts. The
    // search is linear and stops at the first match, so "borders" is found at once, while
    // "ripple", the last row, and an unknown identifier cost a walk through the whole table. That
    // suits a lookup made once for each effect described; code that needs it for every frame
    // should keep the pointer.
    for (Summary const& s : kSummaries)
        if (effectId == s.effect) return s.text;
    // Null, and not an empty string, marks an effect that has no row, so that a check of the table
    // can tell a forgotten row from a sentence left blank. Returning "" here would let a forgotten
    // row pass such a check.
    return nullptr;
}

}  // namespace fxservice
