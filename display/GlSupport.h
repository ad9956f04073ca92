#pragma once
// Fixed-function helpers shared by the three display widgets: the context
// format they ask for, the world projection, the state a QPainter leaves
// behind, and bitmap glyph display lists made from a QFont.

#include <QFont>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>

namespace glsupport {

// Compatibility profile: glBegin, display lists, glBitmap and the matrix
// stack are needed.
QSurfaceFormat compatibilityFormat();

// Viewport, orthographic world and a look-at from (0, 0, eyeZ) towards the
// origin multiplied into the projection; model-view reset to identity.
void setWorld(int w, int h, double left, double right, double bottom, double top, double eyeZ);

// Undoes what a QPainter on the widget may have left bound or enabled, so
// the fixed-function drawing of the next frame starts from defaults.
void resetAfterPainter(QOpenGLFunctions* f);

// Uploads an image of 32-bit texels (imageops::grayToBgraLookup) into the
// bound 2D texture, level 0: storage is made only when the size changes
// (*size remembers it), else the texels are replaced in place, which
// spares the driver a new allocation per frame. GL keeps colour textures
// in this layout, so nothing is converted on the way (RGB bytes were
// converted texel by texel and then sampled from a three-byte format).
void uploadBgra(int width, int height, const void* pixels, int size[2]);

// One glBitmap display list per character code 0..127, drawn at the current
// raster position in the current raster colour. The lists belong to the
// context that was current when they were made.
class GlyphLists
{
public:
    // Makes the lists for font (freeing earlier ones); returns the base.
    unsigned make(const QFont& font);
    void release();
    unsigned base() const { return base_; }
    // Calls the list of each byte up to the terminating zero; codes above
    // 127 draw nothing.
    void draw(const char* text) const;

private:
    unsigned base_ = 0;
};

} // namespace glsupport
