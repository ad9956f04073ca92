/*
 * Sets up and restores fixed-function GL state and turns a QFont into bitmap display lists. Apart
 * from compatibilityFormat, these functions act on the current context, so a caller makes it
 * current first. A frame typically resets the state, sets the world, uploads its picture and then
 * draws text through GlyphLists, whose draw() depends on an earlier make() in the same context.
 */
#include "GlSupport.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <vector>

namespace glsupport {

QSurfaceFormat compatibilityFormat()
{
    // Starting from the application's default format keeps whatever it set there beyond the fields
    // changed below.
    QSurfaceFormat f = QSurfaceFormat::defaultFormat();
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setVersion(2, 1);
    f.setDepthBufferSize(24);
    return f;
}

void setWorld(int w, int h, double left, double right, double bottom, double top, double eyeZ)
{
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Near -5 and far 15 are measured from the eye. With eyeZ 10 the world from z = -5 to z = 15
    // is kept, so flat drawing at z = 0 is inside.
    glOrtho(left, right, bottom, top, -5.0, 15.0);
    gluLookAt(0.0, 0.0, eyeZ, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void resetAfterPainter(QOpenGLFunctions* f)
{
    f->glUseProgram(0);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (int i = 0; i < 8; ++i)
        f->glDisableVertexAttribArray(GLuint(i));
    // glBindTexture works on the active unit, so unit 0 has to be selected before the unbinding.
    f->glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LINE_STIPPLE);
    glDisable(GL_POINT_SMOOTH);
    // The painter's glyph cache uploads 4-byte aligned image rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
}

// size describes the texture bound now. A new texture needs {0, 0} here, or the replacing branch
// would write into storage that was never made.
void uploadBgra(int width, int height, const void* pixels, int size[2])
{
    if (size[0] != width || size[1] != height) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
        size[0] = width;
        size[1] = height;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
    }
}

unsigned GlyphLists::make(const QFont& font)
{
    release();
    // The 128 lists are consecutive, so draw() finds a glyph by adding its code to the base.
    base_ = glGenLists(128);
    if (base_ == 0)
        return 0;
    QFont f = font;
    f.setStyleStrategy(QFont::NoAntialias); // one bit per pixel
    const QFontMetrics fm(f);
    const int height = fm.height(), descent = fm.descent();
    // glBitmap reads its rows while the list is compiled, and the rows below are padded to whole
    // bytes only, so the alignment must be 1 by then.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (int code = 0; code < 128; ++code) {
        glNewList(base_ + GLuint(code), GL_COMPILE);
        if (code >= 32 && code < 127) {
            const QChar ch = QChar::fromLatin1(char(code));
            const int advance = fm.horizontalAdvance(ch);
            const QRect box = fm.boundingRect(ch);
            // The glyph may reach left of its origin or past its advance.
            const int left = qMin(0, box.left()), right = qMax(advance, box.right() + 1);
            // With left -1, advance 7 and right 8 the picture is 9 pixels wide, which takes 2
            // bytes per row.
            const int width = qMax(1, right - left);
            QImage img(width, height, QImage::Format_RGB32);
            img.fill(Qt::black);
            {
                // The inner scope ends the painter before the image's pixels are read.
                QPainter p(&img);
                p.setFont(f);
                p.setPen(Qt::white);
                p.drawText(-left, fm.ascent(), QString(ch));
            }
            const int rowBytes = (width + 7) / 8;
            std::vector<GLubyte> bits(size_t(rowBytes) * size_t(height), 0);
            for (int y = 0; y < height; ++y) {
                const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(height - 1 - y)); // bottom row first
                // The leftmost pixel goes to the highest bit: x = 10 sets 0x20 in the row's second
                // byte.
                for (int x = 0; x < width; ++x)
                    if (qGray(line[x]) > 127)
                        bits[size_t(y) * size_t(rowBytes) + size_t(x / 8)] |= GLubyte(0x80 >> (x % 8));
            }
            // The origin puts the baseline on the raster position, and the raster then moves by
            // the font's advance, not by the bitmap's width.
            glBitmap(width, height, float(-left), float(descent), float(advance), 0.0f, bits.data());
        }
        glEndList();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return base_;
}

void GlyphLists::release()
{
    if (base_ != 0)
        glDeleteLists(base_, 128);
    base_ = 0;
}

void GlyphLists::draw(const char* text) const
{
    if (base_ == 0 || text == nullptr)
        return;
    for (const char* c = text; *c != '\0'; ++c) {
        // Where char is signed, a byte above 127 would be negative, pass the test below and call a
        // list before the base.
        const unsigned char code = static_cast<unsigned char>(*c);
        if (code < 128)
            glCallList(base_ + code);
    }
}

} // namespace glsupport
