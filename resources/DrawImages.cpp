// Draws the librarian's embedded images: a dark-theme wordmark of the
// product and the maker, the program icon and the small icons of the
// browser. Run by hand (target vornalith_redraw_images); the PNG files it
// writes are kept in the repository and embedded at build time.
#include <cmath>
#include <cstdio>

#include <juce_graphics/juce_graphics.h>

namespace {

using juce::Colour;
using juce::Graphics;
using juce::Rectangle;

// Values are 0xAARRGGBB, so ff in front means opaque.
const Colour kText(0xffd8d8d8);
const Colour kAccent(0xff0060d4);
const Colour kAccentLight(0xff3d8cf0);
const Colour kIconGrey(0xffb3b3b3);
const Colour kIconDark(0xff5a5a5a);

juce::Font Wordmark(float height, bool bold = true) {
  return juce::Font("DejaVu Sans", height, bold ? juce::Font::bold : juce::Font::plain);
}

// The product's sign: three rising strokes, a waveform reaching into a "V".
void DrawSign(Graphics& g, Rectangle<float> box, Colour colour) {
  const float w = box.getWidth();
  const float h = box.getHeight();
  // Points are fractions of the box, with y growing downwards: a box of 100 by 100 at the origin
  // gives (8, 12), (50, 88) and (92, 12).
  juce::Path v;
  v.startNewSubPath(box.getX() + w * 0.08f, box.getY() + h * 0.12f);
  v.lineTo(box.getX() + w * 0.50f, box.getY() + h * 0.88f);
  v.lineTo(box.getX() + w * 0.92f, box.getY() + h * 0.12f);
  g.setColour(colour);
  g.strokePath(v, juce::PathStrokeType(w * 0.11f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

  juce::Path wave;
  const float y = box.getY() + h * 0.46f;
  // The wave overshoots the box by 2% of its width on either side, from -0.02 to 1.02, so callers
  // leave some room around it.
  wave.startNewSubPath(box.getX() - w * 0.02f, y);
  for (int i = 1; i <= 64; ++i) {
    const float t = static_cast<float>(i) / 64.0f;
    // Two full periods over 64 segments, with the height falling from 0.16 to 0.08 of the box. The
    // minus sign makes the first swing go up: at i = 8 the sine is 1 and the point lies 0.15 h
    // above y.
    wave.lineTo(box.getX() - w * 0.02f + t * w * 1.04f,
                y - std::sin(t * juce::MathConstants<float>::twoPi * 2.0f) * h * 0.16f * (1.0f - t * 0.5f));
  }
  // The wave is drawn last, over the V, and keeps its own colour whatever colour was passed.
  g.setColour(kAccentLight);
  g.strokePath(wave, juce::PathStrokeType(w * 0.05f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// "VORNALITH" beside the sign, on a transparent ground.
juce::Image VornalithLogo(int width, int height) {
  juce::Image image(juce::Image::ARGB, width, height, true);
  Graphics g(image);
  const float h = static_cast<float>(height);
  const float w = static_cast<float>(width);
  // All measures follow the height. The sign's box ends at 0.86 h and the text starts at 1.02 h,
  // which leaves room for the wave's overshoot.
  DrawSign(g, {h * 0.10f, h * 0.12f, h * 0.76f, h * 0.76f}, kAccent);
  g.setColour(kText);
  g.setFont(Wordmark(h * 0.62f));
  // The width leaves a right margin: 1.02 h + w - 1.08 h ends at w - 0.06 h.
  const Rectangle<float> text(h * 1.02f, 0.0f, w - h * 1.08f, h * 0.86f);
  g.drawFittedText("VORNALITH", text.toNearestInt(), juce::Justification::centredLeft, 1, 0.8f);
  g.setColour(kAccent);
  g.fillRect(Rectangle<float>(h * 1.04f, h * 0.80f, w - h * 1.12f, h * 0.035f));
  return image;
}

// "ULDA" in a rounded frame.
juce::Image UldaLogo(int width, int height) {
  juce::Image image(juce::Image::ARGB, width, height, true);
  Graphics g(image);
  const float h = static_cast<float>(height);
  const float w = static_cast<float>(width);
  // The floor of 1.5 applies below a height of 30; at 66 the line is 3.3 wide.
  const float line = juce::jmax(1.5f, h * 0.05f);
  // The stroke is centred on the frame's edge, so without the inset half of it would fall outside
  // the image.
  const auto frame = Rectangle<float>(0.0f, 0.0f, w, h).reduced(line);
  g.setColour(kText);
  g.drawRoundedRectangle(frame, h * 0.18f, line);
  g.setFont(Wordmark(h * 0.58f));
  g.drawFittedText("ULDA", frame.reduced(line * 2.0f).toNearestInt(), juce::Justification::centred, 1, 0.9f);
  return image;
}

// The program icon: the sign on a dark rounded square.
juce::Image ProgramIcon(int size) {
  juce::Image image(juce::Image::ARGB, size, size, true);
  Graphics g(image);
  const float s = static_cast<float>(size);
  const auto square = Rectangle<float>(0.0f, 0.0f, s, s).reduced(s * 0.04f);
  g.setGradientFill(juce::ColourGradient(Colour(0xff4c4c4c), 0.0f, 0.0f, Colour(0xff1f1f1f), s, s, false));
  g.fillRoundedRectangle(square, s * 0.18f);
  g.setColour(Colour(0xff555555));
  g.drawRoundedRectangle(square, s * 0.18f, s * 0.01f);
  // The square is 0.92 s wide, so the sign gets 0.52 s, about 532 of 1024 pixels.
  DrawSign(g, square.reduced(s * 0.2f), kAccent);
  return image;
}

// A window with a side panel: the inspector's toggle.
juce::Image InspectorButton() {
  juce::Image image(juce::Image::ARGB, 30, 24, true);
  Graphics g(image);
  const Rectangle<float> frame(3.5f, 3.5f, 23.0f, 17.0f);
  g.setColour(kIconGrey);
  g.drawRoundedRectangle(frame, 2.0f, 1.5f);
  g.fillRect(Rectangle<float>(18.0f, 4.0f, 1.5f, 16.0f));
  // The rows start at 7, 10.5 and 14 and sit between the divider's edge at 19.5 and the frame's at
  // 26.5.
  for (int row = 0; row < 3; ++row) g.fillRect(Rectangle<float>(20.5f, 7.0f + row * 3.5f, 4.0f, 1.2f));
  return image;
}

juce::Image SearchMagnifier() {
  juce::Image image(juce::Image::ARGB, 25, 25, true);
  Graphics g(image);
  g.setColour(kIconGrey);
  g.drawEllipse(4.0f, 4.0f, 11.0f, 11.0f, 2.0f);
  juce::Path handle;
  // The handle starts at the lens's rim: centre 9.5 plus 5.5 times 0.707 is about 13.4.
  handle.startNewSubPath(13.5f, 13.5f);
  handle.lineTo(20.0f, 20.0f);
  g.strokePath(handle, juce::PathStrokeType(2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
  return image;
}

juce::Image XButton() {
  juce::Image image(juce::Image::ARGB, 28, 28, true);
  Graphics g(image);
  g.setColour(Colour(0xff555555));
  g.fillEllipse(5.0f, 5.0f, 18.0f, 18.0f);
  g.setColour(Colour(0xff1c1c1c));
  juce::Path cross;
  cross.startNewSubPath(10.0f, 10.0f);
  cross.lineTo(18.0f, 18.0f);
  // A second sub-path, since a plain lineTo would join the two strokes of the cross.
  cross.startNewSubPath(18.0f, 10.0f);
  cross.lineTo(10.0f, 18.0f);
  g.strokePath(cross, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
  return image;
}

// A padlock filling most of a square of the given size.
juce::Image Lock(int size, Colour colour) {
  juce::Image image(juce::Image::ARGB, size, size, true);
  Graphics g(image);
  const float s = static_cast<float>(size);
  const Rectangle<float> body(s * 0.2f, s * 0.45f, s * 0.6f, s * 0.45f);
  g.setColour(colour);
  g.fillRoundedRectangle(body, s * 0.06f);
  juce::Path shackle;
  // Angles run clockwise from the top, so this is the upper half of an ellipse. Its centre lies on
  // the body's top edge, where both ends meet the body.
  shackle.addCentredArc(s * 0.5f, s * 0.45f, s * 0.19f, s * 0.24f, 0.0f, -juce::MathConstants<float>::halfPi,
                        juce::MathConstants<float>::halfPi, true);
  g.strokePath(shackle, juce::PathStrokeType(juce::jmax(1.5f, s * 0.08f)));
  g.setColour(Colour(0xff1c1c1c));
  g.fillEllipse(s * 0.46f, s * 0.6f, s * 0.08f, s * 0.08f);
  // The slot starts at the centre of the round hole, 0.64 s, so the two overlap without a gap.
  g.fillRect(Rectangle<float>(s * 0.485f, s * 0.64f, s * 0.03f, s * 0.13f));
  return image;
}

bool Write(const juce::File& folder, const char* name, const juce::Image& image) {
  const juce::File file = folder.getChildFile(name);
  // A FileOutputStream on an existing file writes at its end, so the old image has to go first.
  file.deleteFile();
  juce::FileOutputStream out(file);
  juce::PNGImageFormat png;
  const bool ok = out.openedOk() && png.writeImageToStream(image, out);
  std::printf("%s %s (%d x %d)\n", ok ? "wrote" : "FAILED", name, image.getWidth(), image.getHeight());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
    return 2;
  }
  juce::ScopedJuceInitialiser_GUI juce;
  const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
  bool ok = folder.createDirectory().wasOk();
  // Write stands before "&& ok" so that one failure does not keep the later images from being
  // drawn and reported; the exit status is then 1.
  ok = Write(folder, "VornalithLogolarge.png", VornalithLogo(1614, 388)) && ok;
  ok = Write(folder, "VornalithLogomedium.png", VornalithLogo(780, 188)) && ok;
  ok = Write(folder, "VornalithLogosmall.png", VornalithLogo(400, 96)) && ok;
  ok = Write(folder, "UldaLogolarge.png", UldaLogo(1078, 444)) && ok;
  ok = Write(folder, "UldaLogosmall.png", UldaLogo(160, 66)) && ok;
  ok = Write(folder, "VornalithLibrarianIcon.png", ProgramIcon(1024)) && ok;
  ok = Write(folder, "InspectorButton.png", InspectorButton()) && ok;
  ok = Write(folder, "SearchMagnifier.png", SearchMagnifier()) && ok;
  ok = Write(folder, "XButton.png", XButton()) && ok;
  ok = Write(folder, "Lock32Dark.png", Lock(32, kIconDark)) && ok;
  ok = Write(folder, "Lock44.png", Lock(44, kIconGrey)) && ok;
  ok = Write(folder, "Lock26.png", Lock(26, kIconGrey)) && ok;
  return ok ? 0 : 1;
}
