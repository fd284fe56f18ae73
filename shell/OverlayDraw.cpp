/*
 * Turns a list of strokes into draw calls by one of two routes, which take the same strokes in the
 * same order. The OpenGL route looks its functions up by name in the running process and draws
 * between a push and a pop of the attribute state. The suite route hands colour, width and points
 * to the host's own functions. Neither keeps state between calls or tells the caller that nothing
 * was drawn.
 */
#include "shell/OverlayDraw.h"

#include <bit>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zarvik::shell {
namespace {

// The OpenGL 1.x enumerant values used here, as OpenGL defines them.
constexpr unsigned glLines = 0x0001, glLineLoop = 0x0002, glLineStrip = 0x0003, glPolygon = 0x0009;
// Each group covers state that a draw changes: the current colour, line width and smoothing, the
// enable flags and the blend function.
constexpr unsigned glCurrentBit = 0x0001, glLineBit = 0x0004, glEnableBit = 0x2000,
                   glColorBufferBit = 0x4000;
constexpr unsigned glLineSmooth = 0x0B20, glBlend = 0x0BE2, glSrcAlpha = 0x0302,
                   glOneMinusSrcAlpha = 0x0303;

void *glFunction(const char *name) {
#if defined(_WIN32)
  // The host draws through the system's OpenGL library, loaded already.
  HMODULE gl = GetModuleHandleW(L"opengl32.dll");
  return gl ? std::bit_cast<void *>(GetProcAddress(gl, name)) : nullptr;
#else
  // Searches what the process has already loaded and loads nothing itself.
  return dlsym(RTLD_DEFAULT, name);
#endif
}

// The few functions an overlay needs, looked up for each draw: a host may
// load its OpenGL library late.
struct Gl {
  void (*pushAttrib)(unsigned) = nullptr;
  void (*popAttrib)() = nullptr;
  void (*enable)(unsigned) = nullptr;
  void (*blendFunc)(unsigned, unsigned) = nullptr;
  void (*color4f)(float, float, float, float) = nullptr;
  void (*lineWidth)(float) = nullptr;
  void (*begin)(unsigned) = nullptr;
  void (*vertex2d)(double, double) = nullptr;
  void (*end)() = nullptr;

  // F comes from the member passed in, so the cast takes its signature from that declaration.
  template <class F> static bool find(F &f, const char *name) {
    f = std::bit_cast<F>(glFunction(name));
    return f != nullptr;
  }

  // Stops at the first missing name and leaves later pointers null, so call through them only
  // after true.
  bool load() {
    return find(pushAttrib, "glPushAttrib") && find(popAttrib, "glPopAttrib") &&
           find(enable, "glEnable") && find(blendFunc, "glBlendFunc") &&
           find(color4f, "glColor4f") && find(lineWidth, "glLineWidth") && find(begin, "glBegin") &&
           find(vertex2d, "glVertex2d") && find(end, "glEnd");
  }
};

unsigned glMode(int primitive) {
  switch (primitive) {
  case ofx::DrawPrimitiveLines:
    return glLines;
  case ofx::DrawPrimitiveLineStrip:
    return glLineStrip;
  case ofx::DrawPrimitivePolygon:
    return glPolygon;
  // Any primitive not listed becomes a closed loop through its points.
  default:
    return glLineLoop;
  }
}

} // namespace

void drawWithOpenGl(const std::vector<Stroke> &strokes) {
  Gl gl;
  if (!gl.load()) return;
  // The host's state is put back as it was.
  gl.pushAttrib(glCurrentBit | glLineBit | glEnableBit | glColorBufferBit);
  gl.enable(glBlend);
  gl.blendFunc(glSrcAlpha, glOneMinusSrcAlpha);
  gl.enable(glLineSmooth);
  for (const Stroke &s : strokes) {
    gl.color4f(s.colour.r, s.colour.g, s.colour.b, s.colour.a);
    gl.lineWidth(s.lineWidth);
    gl.begin(glMode(s.primitive));
    for (const OfxPointD &p : s.points)
      gl.vertex2d(p.x, p.y);
    gl.end();
  }
  // Pairs with the push above; an early exit from the loop would leave the host's attribute stack
  // one deeper.
  gl.popAttrib();
}

void drawWithSuite(const OfxDrawSuiteV1 &suite, OfxDrawContextHandle context,
                   const std::vector<Stroke> &strokes) {
  // Checked together, so a suite lacking one function draws nothing.
  if (!suite.setColour || !suite.setLineWidth || !suite.draw) return;
  for (const Stroke &s : strokes) {
    suite.setColour(context, &s.colour);
    suite.setLineWidth(context, s.lineWidth);
    suite.draw(context, s.primitive, s.points.data(), int(s.points.size()));
  }
}

} // namespace zarvik::shell
