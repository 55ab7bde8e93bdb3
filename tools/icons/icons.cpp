// Draws the toolbar pictures of the starter application into
// resources/icons/<number>.png: each a 32x24 picture with transparent
// ground, a symbol of the DejaVu Sans font or a few drawn shapes in the
// dark grey of toolbar text. The numbers are the ones the window
// definitions give their toolbar icons.
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 32, kHeight = 24;
const QColor kInk(60, 60, 60);

struct Picture {
  int number;
  const char* what;
  std::function<void(QPainter&)> draw;
};

// A symbol of the font, centred.
std::function<void(QPainter&)> Symbol(const QString& font, char32_t code, int pixels) {
  return [font, code, pixels](QPainter& p) {
    QFont f(font);
    f.setPixelSize(pixels);
    p.setFont(f);
    p.setPen(kInk);
    p.drawText(QRectF(0, 0, kWidth, kHeight), Qt::AlignCenter, QString::fromUcs4(&code, 1));
  };
}

// A speech bubble with a tail at its lower left.
void Bubble(QPainter& p) {
  QPainterPath path;
  path.addRoundedRect(QRectF(6.5, 3.5, 20, 13), 4, 4);
  QPainterPath tail;
  tail.moveTo(10, 15);
  tail.lineTo(8, 21);
  tail.lineTo(15, 16);
  p.setPen(QPen(kInk, 1.5));
  p.setBrush(Qt::white);
  p.drawPath(path.united(tail));
  p.setBrush(kInk);
  for (int i = 0; i < 3; i++) p.drawEllipse(QPointF(11.5 + i * 5, 10), 1.2, 1.2);
}

// The program's mark (the about window's logo): a "T" on a rounded blue
// square.
std::function<void(QPainter&)> Mark(const QString& font) {
  return [font](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(42, 110, 190));
    p.drawRoundedRect(QRectF(5, 1, 22, 22), 5, 5);
    QFont f(font);
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(5, 1, 22, 22), Qt::AlignCenter, QStringLiteral("T"));
  };
}

// A printer: the paper in, the body, the paper out.
void Printer(QPainter& p) {
  p.setPen(QPen(kInk, 1.5));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(10.5, 2.5, 11, 6));
  p.setBrush(kInk);
  p.drawRoundedRect(QRectF(5.5, 8.5, 21, 9), 2, 2);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(10.5, 14.5, 11, 7));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <DejaVuSans.ttf> <output folder>\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[1]));
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) {
    std::fprintf(stderr, "%s: not a font\n", argv[1]);
    return 1;
  }
  const QString font = families.first();
  const std::vector<Picture> pictures{
      {141, "program mark", Mark(font)},
      {1100, "pipeline", Symbol(font, U'\u21C4', 20)},
      {1120, "telephone", Symbol(font, U'\u260E', 20)},
      {2021, "chat", Bubble},
      {2022, "login", Symbol(font, U'\u263A', 20)},
      {2024, "print", Printer},
      {2025, "preview", Symbol(font, U'\u26B2', 20)},
      {5094, "mail panel", Symbol(font, U'\u2709', 20)},
      {5102, "settings", Symbol(font, U'\u2699', 20)},
      {5103, "list", Symbol(font, U'\u2630', 20)},
  };
  for (const Picture& picture : pictures) {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    picture.draw(p);
    p.end();
    const std::string path = std::string(argv[2]) + "/" + std::to_string(picture.number) + ".png";
    if (!image.save(QString::fromStdString(path), "PNG")) {
      std::fprintf(stderr, "%s: not written\n", path.c_str());
      return 1;
    }
    std::printf("%s (%s)\n", path.c_str(), picture.what);
  }
  return 0;
}
