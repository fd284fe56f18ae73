// The viewer overlay of the shape selections, driven through the bundle as a
// viewer drives it: what it draws and where, and what drags write.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "host/Interact.h"
#include "tests/shell/FakeGl.h"
#include "tests/shell/PluginFixture.h"

using namespace zarvik::test;
using ofxhost::Depth;
using ofxhost::Drawn;
using ofxhost::Interact;

namespace {

// A 200 x 100 frame at (10, 20): its sides differ, and it is off the origin.
constexpr OfxRectI frame{10, 20, 210, 120};
constexpr double frameW = 200, frameH = 100;

OfxPointD canonical(double nx, double ny) {
  return {frame.x1 + nx * frameW, frame.y1 + ny * frameH};
}

struct ShapeValues {
  int selection = 5;
  double centreX = 0.5, centreY = 0.5, width = 0.5, height = 0.5, rotation = 0;
};

struct Viewer {
  Loaded p;
  std::unique_ptr<Interact> overlay;

  explicit Viewer(const ShapeValues &v = {}, bool drawSuite = true)
      : Viewer(v, ofxhost::HostOptions{.drawSuite = drawSuite}) {}
  Viewer(const ShapeValues &v, const ofxhost::HostOptions &options) : p(options) {
    p.clip("Source").setImage(0, makeImage(Depth::Float, frame));
    set(v);
    overlay = std::make_unique<Interact>(*p.effect);
  }
  ~Viewer() { overlay.reset(); }

  void set(const ShapeValues &v) const {
    p.set("selection", v.selection);
    p.set("maskCenterX", v.centreX);
    p.set("maskCenterY", v.centreY);
    p.set("maskWidth", v.width);
    p.set("maskHeight", v.height);
    p.set("maskRotation", v.rotation);
  }
  double value(const char *name) const { return p.effect->param(name).value(0); }
};

// The strokes over their shadows (which are half transparent), in drawing
// order: the outline, the rotation arm, then the centre, right, left, top,
// bottom and rotation handles.
std::vector<Drawn> visible(const std::vector<Drawn> &drawn) {
  std::vector<Drawn> out;
  for (const Drawn &d : drawn)
    if (d.colour.a == 1) out.push_back(d);
  return out;
}

enum HandleIndex { Centre = 2, Right, Left, Top, Bottom, Rotation };

OfxPointD middle(const Drawn &d) {
  OfxPointD m{0, 0};
  for (const OfxPointD &q : d.points)
    m = {m.x + q.x / double(d.points.size()), m.y + q.y / double(d.points.size())};
  return m;
}

// The matte's own measure of a canonical point: 1 on the shape's edge.
double edgeMeasure(const ShapeValues &v, bool ellipse, OfxPointD q) {
  const double dx = (q.x - frame.x1) / frameW - v.centreX;
  const double dy = (q.y - frame.y1) / frameH - v.centreY;
  const double theta = -v.rotation * std::numbers::pi / 180;
  const double u = (std::cos(theta) * dx - std::sin(theta) * dy) / (v.width / 2);
  const double w = (std::sin(theta) * dx + std::cos(theta) * dy) / (v.height / 2);
  return ellipse ? std::hypot(u, w) : std::max(std::fabs(u), std::fabs(w));
}

TEST(Overlay, DeclaredWhereTheHostShowsOverlays) {
  struct Case {
    const char *name;
    ofxhost::HostOptions options;
    bool openGl, drawSuite;
  } cases[] = {
      {"OpenGL overlays", {}, true, false},
      {"with the draw suite", {.drawSuite = true}, true, true},
      {"no overlays", {.overlays = false}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.options);
    ofxhost::Effect &d = s.host.makeDescriptor();
    ASSERT_EQ(s.plugin.describe(d), ofx::StatOK);
    const auto &props = d.properties();
    EXPECT_EQ(props.has(ofx::PropOverlayInteractV1), c.openGl);
    EXPECT_EQ(props.has(ofx::PropOverlayInteractV2), c.drawSuite);
    if (c.openGl) {
      EXPECT_NE(props.getPointer(ofx::PropOverlayInteractV1), nullptr);
    }
  }
}

// The outline lies on the edge the matte measures, with the frame's aspect
// and the rotation; the handles sit at the ends of the shape's axes.
TEST(Overlay, OutlinePassesThroughTheShapesEdge) {
  struct Case {
    const char *name;
    ShapeValues v;
  } cases[] = {
      {"centred ellipse", {5, 0.5, 0.5, 0.5, 0.5, 0}},
      {"narrow ellipse turned 30 degrees", {5, 0.4, 0.6, 0.6, 0.1, 30}},
      {"ellipse turned -120 degrees", {5, 0.3, 0.7, 0.2, 0.9, -120}},
      {"rectangle", {6, 0.5, 0.5, 0.8, 0.3, 0}},
      {"rectangle turned 45 degrees", {6, 0.6, 0.4, 0.3, 0.6, 45}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Viewer view(c.v);
    ASSERT_EQ(view.overlay->draw(0), ofx::StatOK);
    const std::vector<Drawn> strokes = visible(view.overlay->drawn());
    ASSERT_EQ(strokes.size(), 8u);
    const Drawn &outline = strokes[0];
    EXPECT_EQ(outline.primitive, ofx::DrawPrimitiveLineLoop);
    const bool ellipse = c.v.selection == 5;
    EXPECT_EQ(outline.points.size(), ellipse ? 64u : 4u);
    for (const OfxPointD &q : outline.points)
      EXPECT_NEAR(edgeMeasure(c.v, ellipse, q), ellipse ? 1.0 : 1.0, 1e-9) << q.x << ", " << q.y;
    if (!ellipse)
      for (const OfxPointD &q : outline.points) {
        // Corners: both shape coordinates at the edge.
        const double dx = (q.x - frame.x1) / frameW - c.v.centreX;
        const double dy = (q.y - frame.y1) / frameH - c.v.centreY;
        const double t = -c.v.rotation * std::numbers::pi / 180;
        EXPECT_NEAR(std::fabs(std::cos(t) * dx - std::sin(t) * dy), c.v.width / 2, 1e-9);
        EXPECT_NEAR(std::fabs(std::sin(t) * dx + std::cos(t) * dy), c.v.height / 2, 1e-9);
      }
    // The centre handle on the centre, the edge handles on the edge.
    const OfxPointD centre = middle(strokes[Centre]);
    EXPECT_NEAR(centre.x, canonical(c.v.centreX, c.v.centreY).x, 1e-9);
    EXPECT_NEAR(centre.y, canonical(c.v.centreX, c.v.centreY).y, 1e-9);
    for (const int h : {Right, Left, Top, Bottom})
      EXPECT_NEAR(edgeMeasure(c.v, ellipse, middle(strokes[std::size_t(h)])), 1.0, 1e-9) << h;
  }
  // Worked by hand: a quarter turn puts the width's end straight above the
  // centre, a quarter of the frame's height away.
  Viewer view({5, 0.5, 0.5, 0.5, 0.2, 90});
  ASSERT_EQ(view.overlay->draw(0), ofx::StatOK);
  const std::vector<Drawn> strokes = visible(view.overlay->drawn());
  ASSERT_EQ(strokes.size(), 8u);
  EXPECT_NEAR(middle(strokes[Right]).x, 110, 1e-9);
  EXPECT_NEAR(middle(strokes[Right]).y, 95, 1e-9);
  EXPECT_NEAR(middle(strokes[Top]).x, 10 + 200 * 0.4, 1e-9);
  EXPECT_NEAR(middle(strokes[Top]).y, 70, 1e-9);
}

double extentX(const Drawn &d) {
  double lo = d.points[0].x, hi = lo;
  for (const OfxPointD &q : d.points) {
    lo = std::min(lo, q.x);
    hi = std::max(hi, q.x);
  }
  return hi - lo;
}

double extentY(const Drawn &d) {
  double lo = d.points[0].y, hi = lo;
  for (const OfxPointD &q : d.points) {
    lo = std::min(lo, q.y);
    hi = std::max(hi, q.y);
  }
  return hi - lo;
}

// Handles keep their size on screen: in canonical units they follow the
// pixel scale, while the outline stays put; the render scale changes nothing.
TEST(Overlay, HandlesKeepTheirScreenSize) {
  Viewer view({6, 0.5, 0.5, 0.5, 0.5, 20});
  ASSERT_EQ(view.overlay->draw(0, {1, 1}), ofx::StatOK);
  const std::vector<Drawn> one = visible(view.overlay->drawn());
  ASSERT_EQ(view.overlay->draw(0, {2, 0.5}), ofx::StatOK);
  const std::vector<Drawn> zoomed = visible(view.overlay->drawn());
  ASSERT_EQ(view.overlay->draw(0, {1, 1}, {0.5, 0.5}), ofx::StatOK);
  const std::vector<Drawn> proxy = visible(view.overlay->drawn());
  ASSERT_EQ(one.size(), 8u);
  ASSERT_EQ(zoomed.size(), 8u);
  for (std::size_t i = 0; i < one[0].points.size(); ++i) {
    EXPECT_EQ(zoomed[0].points[i].x, one[0].points[i].x);
    EXPECT_EQ(zoomed[0].points[i].y, one[0].points[i].y);
  }
  for (const int h : {Centre, Right, Left, Top, Bottom, Rotation}) {
    const auto i = std::size_t(h);
    EXPECT_NEAR(extentX(zoomed[i]), 2 * extentX(one[i]), 1e-9) << h;
    EXPECT_NEAR(extentY(zoomed[i]), 0.5 * extentY(one[i]), 1e-9) << h;
    EXPECT_GT(extentX(one[i]), 5);
    EXPECT_LT(extentX(one[i]), 15);
  }
  ASSERT_EQ(proxy.size(), one.size());
  for (std::size_t i = 0; i < one.size(); ++i)
    for (std::size_t k = 0; k < one[i].points.size(); ++k) {
      EXPECT_EQ(proxy[i].points[k].x, one[i].points[k].x);
      EXPECT_EQ(proxy[i].points[k].y, one[i].points[k].y);
    }
}

TEST(Overlay, NothingOutsideTheShapeModes) {
  for (int selection = 0; selection <= 6; ++selection) {
    SCOPED_TRACE(selection);
    ShapeValues v;
    v.selection = selection;
    Viewer view(v);
    ASSERT_EQ(view.overlay->draw(0), ofx::StatOK);
    const bool shape = selection >= 5;
    EXPECT_EQ(view.overlay->drawn().empty(), !shape);
    // A press on the centre takes the event only where a handle is drawn.
    const OfxPointD centre = canonical(0.5, 0.5);
    EXPECT_EQ(view.overlay->penDown(0, centre), shape ? ofx::StatOK : ofx::StatReplyDefault);
    EXPECT_EQ(view.overlay->penUp(0, centre), shape ? ofx::StatOK : ofx::StatReplyDefault);
    EXPECT_EQ(view.p.host.undoLabels().size(), shape ? 1u : 0u);
    EXPECT_EQ(view.p.host.openEditGroups(), 0);
  }
}

// Pen down on a handle, a few moves, pen up: the controls the handle governs
// end where the pen went, clamped, in one undo group.
TEST(Overlay, DragsWriteTheShapeInOneUndoGroup) {
  struct Expect {
    const char *name;
    double value;
  };
  struct Case {
    const char *name;
    ShapeValues v;
    OfxPointD down;
    std::vector<OfxPointD> moves; // the last is also where the pen comes up
    std::vector<Expect> expected;
  };
  const std::vector<Case> cases{
      {"centre",
       {},
       canonical(0.5, 0.5),
       {{112, 65}, {130, 60}},
       {{"maskCenterX", 0.6}, {"maskCenterY", 0.4}, {"maskWidth", 0.5}, {"maskHeight", 0.5}}},
      {"centre clamped",
       {},
       canonical(0.5, 0.5),
       {{900, -400}},
       {{"maskCenterX", 1}, {"maskCenterY", 0}}},
      {"right edge",
       {},
       canonical(0.75, 0.5),
       {{170, 73}},
       {{"maskWidth", 0.6}, {"maskHeight", 0.5}, {"maskCenterX", 0.5}}},
      {"left edge past the centre", {}, canonical(0.25, 0.5), {{300, 70}}, {{"maskWidth", 0.01}}},
      {"top edge of a quarter-turned shape",
       {5, 0.5, 0.5, 0.5, 0.5, 90},
       canonical(0.25, 0.5),
       {{40, 70}},
       {{"maskHeight", 0.7}, {"maskWidth", 0.5}, {"maskRotation", 90}}},
      {"bottom edge to its limit", {}, canonical(0.5, 0.25), {{110, -500}}, {{"maskHeight", 2}}},
      // The rotation handle is 30 screen pixels above the top edge, at (110, 125).
      {"rotation a quarter turn",
       {},
       {110, 125},
       {{90, 90}, {50, 70}},
       {{"maskRotation", 90}, {"maskCenterX", 0.5}}},
      {"rotation past the half turn",
       {6, 0.5, 0.5, 0.5, 0.5, 170},
       {},
       {},
       {{"maskRotation", -160}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Viewer view(c.v);
    OfxPointD down = c.down;
    std::vector<OfxPointD> moves = c.moves;
    if (c.moves.empty()) {
      // Grab the rotation handle where it is drawn and turn it 30 degrees
      // further (in the frame's normalised coordinates).
      ASSERT_EQ(view.overlay->draw(0), ofx::StatOK);
      down = middle(visible(view.overlay->drawn())[Rotation]);
      const double nx = (down.x - frame.x1) / frameW - 0.5, ny = (down.y - frame.y1) / frameH - 0.5;
      const double a = std::atan2(ny, nx) + 30 * std::numbers::pi / 180, r = std::hypot(nx, ny);
      moves = {canonical(0.5 + r * std::cos(a), 0.5 + r * std::sin(a))};
    }
    ASSERT_EQ(view.overlay->penDown(0, down), ofx::StatOK);
    for (const OfxPointD &m : moves)
      EXPECT_EQ(view.overlay->penMotion(0, m), ofx::StatOK);
    EXPECT_EQ(view.overlay->penUp(0, moves.back()), ofx::StatOK);
    for (const Expect &e : c.expected)
      EXPECT_NEAR(view.value(e.name), e.value, 1e-9) << e.name;
    EXPECT_EQ(view.p.host.undoLabels(), std::vector<std::string>{"Edit Zarvik Shape"});
    EXPECT_EQ(view.p.host.openEditGroups(), 0);
    EXPECT_FALSE(view.p.host.writes().empty());
    for (const ofxhost::ParamWrite &w : view.p.host.writes()) {
      EXPECT_EQ(w.openGroups, 1) << w.name;
      EXPECT_FALSE(w.time) << w.name; // no keys: plain values
    }
  }
}

// An animated control gets a key at the time of the drag.
TEST(Overlay, AnimatedControlsGetKeys) {
  Viewer view;
  view.p.effect->setKey("maskCenterX", 0, 0.5);
  view.p.effect->setKey("maskCenterX", 10, 0.5);
  view.p.clip("Source").setImage(4, makeImage(Depth::Float, frame));
  ASSERT_EQ(view.overlay->penDown(4, canonical(0.5, 0.5)), ofx::StatOK);
  ASSERT_EQ(view.overlay->penUp(4, canonical(0.7, 0.5)), ofx::StatOK);
  const auto writes = view.p.host.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].name, "maskCenterX");
  EXPECT_EQ(writes[0].time, std::optional<double>(4));
  EXPECT_NEAR(view.p.effect->param("maskCenterX").value(4), 0.7, 1e-9);
  EXPECT_NEAR(view.p.effect->param("maskCenterX").value(10), 0.5, 1e-9);
}

// Passing over a handle lights it (and asks for a redraw) without taking the
// event; a press elsewhere is left to the host.
TEST(Overlay, HandlesLightUpUnderThePen) {
  Viewer view;
  ASSERT_EQ(view.overlay->draw(0), ofx::StatOK);
  const std::vector<Drawn> calm = visible(view.overlay->drawn());
  EXPECT_EQ(view.overlay->penMotion(0, canonical(0.75, 0.5)), ofx::StatReplyDefault);
  EXPECT_EQ(view.overlay->redraws(), 1);
  ASSERT_EQ(view.overlay->draw(0), ofx::StatOK);
  const std::vector<Drawn> lit = visible(view.overlay->drawn());
  ASSERT_EQ(lit.size(), calm.size());
  for (std::size_t i = 0; i < lit.size(); ++i) {
    const bool same = lit[i].colour.r == calm[i].colour.r && lit[i].colour.b == calm[i].colour.b;
    EXPECT_EQ(same, i != std::size_t(Right)) << i;
  }
  EXPECT_GT(extentX(lit[Right]), extentX(calm[Right]));
  EXPECT_EQ(view.overlay->penMotion(0, canonical(0.76, 0.5)), ofx::StatReplyDefault);
  EXPECT_EQ(view.overlay->redraws(), 1); // still over the same handle
  EXPECT_EQ(view.overlay->penMotion(0, canonical(0.1, 0.9)), ofx::StatReplyDefault);
  EXPECT_EQ(view.overlay->redraws(), 2);
  EXPECT_EQ(view.overlay->penDown(0, canonical(0.1, 0.9)), ofx::StatReplyDefault);
  EXPECT_TRUE(view.p.host.undoLabels().empty());
  // A viewer that loses the focus (the user went to another panel) sends no
  // more motion; the handle goes dark.
  EXPECT_EQ(view.overlay->penMotion(0, canonical(0.75, 0.5)), ofx::StatReplyDefault);
  EXPECT_EQ(view.overlay->redraws(), 3);
  view.overlay->loseFocus(0);
  EXPECT_EQ(view.overlay->redraws(), 4);
  ASSERT_EQ(view.overlay->draw(0), ofx::StatOK);
  const std::vector<Drawn> dark = visible(view.overlay->drawn());
  ASSERT_EQ(dark.size(), calm.size());
  EXPECT_EQ(dark[Right].colour.b, calm[Right].colour.b);
  EXPECT_EQ(extentX(dark[Right]), extentX(calm[Right]));
}

// While the pen moves the outline follows it and nothing is written; the
// release writes each changed control once, so a host that ends undo groups
// between actions, or has none, still sees one edit per control.
TEST(Overlay, DragsWriteWhenThePenComesUp) {
  for (const bool groups : {true, false}) {
    SCOPED_TRACE(groups ? "undo groups" : "no undo groups");
    Viewer view({}, {.undoGroups = groups, .drawSuite = true});
    ASSERT_EQ(view.overlay->penDown(0, canonical(0.5, 0.5)), ofx::StatOK);
    for (const double x : {0.55, 0.6, 0.65})
      EXPECT_EQ(view.overlay->penMotion(0, canonical(x, 0.4)), ofx::StatOK);
    EXPECT_TRUE(view.p.host.writes().empty());
    EXPECT_EQ(view.p.host.openEditGroups(), 0);
    ASSERT_EQ(view.overlay->draw(0), ofx::StatOK);
    const OfxPointD centre = middle(visible(view.overlay->drawn())[Centre]);
    EXPECT_NEAR(centre.x, canonical(0.65, 0.4).x, 1e-9);
    EXPECT_NEAR(centre.y, canonical(0.65, 0.4).y, 1e-9);
    ASSERT_EQ(view.overlay->penUp(0, canonical(0.7, 0.4)), ofx::StatOK);
    std::vector<std::string> written;
    for (const ofxhost::ParamWrite &w : view.p.host.writes())
      written.push_back(w.name);
    EXPECT_EQ(written, (std::vector<std::string>{"maskCenterX", "maskCenterY"}));
    EXPECT_NEAR(view.value("maskCenterX"), 0.7, 1e-9);
    EXPECT_NEAR(view.value("maskCenterY"), 0.4, 1e-9);
    EXPECT_EQ(view.p.host.undoLabels().size(), groups ? 1u : 0u);
    EXPECT_EQ(view.p.host.openEditGroups(), 0);
  }
}

// A drag that never sees its release writes nothing and leaves no group open.
TEST(Overlay, UnfinishedDragsWriteNothing) {
  {
    Viewer view;
    ASSERT_EQ(view.overlay->penDown(0, canonical(0.5, 0.5)), ofx::StatOK);
    EXPECT_EQ(view.overlay->penMotion(0, canonical(0.6, 0.5)), ofx::StatOK);
    view.overlay->loseFocus(0);
    EXPECT_EQ(view.p.host.openEditGroups(), 0);
    EXPECT_EQ(view.overlay->penMotion(0, canonical(0.7, 0.5)), ofx::StatReplyDefault);
    EXPECT_EQ(view.overlay->penUp(0, canonical(0.7, 0.5)), ofx::StatReplyDefault);
    EXPECT_TRUE(view.p.host.writes().empty());
    EXPECT_NEAR(view.value("maskCenterX"), 0.5, 1e-12);
  }
  {
    Viewer view;
    ASSERT_EQ(view.overlay->penDown(0, canonical(0.5, 0.5)), ofx::StatOK);
    view.overlay.reset();
    EXPECT_EQ(view.p.host.openEditGroups(), 0);
    EXPECT_TRUE(view.p.host.writes().empty());
  }
}

// The OpenGL overlay draws the same strokes as the draw-suite one, with its
// state pushed and popped around them.
TEST(Overlay, OpenGlDrawsTheSameStrokes) {
#if !defined(__linux__)
  GTEST_SKIP() << "the stand-in OpenGL functions are exported on Linux only";
#else
  const ShapeValues v{5, 0.4, 0.6, 0.6, 0.2, 30};
  std::vector<Drawn> drawn;
  { // one host at a time: the plug-in follows the host that loaded it last
    Viewer suite(v, true);
    ASSERT_EQ(suite.overlay->draw(0), ofx::StatOK);
    drawn = suite.overlay->drawn();
  }
  Viewer gl(v, false);
  ASSERT_FALSE(gl.overlay->drawsWithSuite());
  glRecord() = {};
  ASSERT_EQ(gl.overlay->draw(0), ofx::StatOK);
  const GlRecord &r = glRecord();
  EXPECT_EQ(r.depth, 0);
  EXPECT_EQ(r.unbalanced, 0);
  ASSERT_EQ(r.blocks.size(), drawn.size());
  // lines, line loop, polygon
  const auto mode = [](int primitive) {
    return primitive == ofx::DrawPrimitiveLines     ? 0x0001u
           : primitive == ofx::DrawPrimitivePolygon ? 0x0009u
                                                    : 0x0002u;
  };
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_EQ(r.blocks[i].mode, mode(drawn[i].primitive)) << i;
    EXPECT_EQ(r.blocks[i].colour.r, drawn[i].colour.r) << i;
    EXPECT_EQ(r.blocks[i].lineWidth, drawn[i].lineWidth) << i;
    ASSERT_EQ(r.blocks[i].points.size(), drawn[i].points.size()) << i;
    for (std::size_t k = 0; k < drawn[i].points.size(); ++k) {
      EXPECT_EQ(r.blocks[i].points[k].x, drawn[i].points[k].x);
      EXPECT_EQ(r.blocks[i].points[k].y, drawn[i].points[k].y);
    }
  }
  // Nothing outside the shape modes.
  gl.set({0});
  glRecord() = {};
  ASSERT_EQ(gl.overlay->draw(0), ofx::StatOK);
  EXPECT_TRUE(glRecord().blocks.empty());
#endif
}

} // namespace
