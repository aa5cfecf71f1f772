#include "launcher/channel/Recombination.h"

#include <algorithm>

#include "launcher/channel/NeighbourSpread.h"
#include "launcher/channel/PathSolver.h"
#include "launcher/util/Threads.h"

namespace launcher::channel {

namespace {

// A run of hops of a candidate, as a value for sets.
struct Part {
  int count = 0;
  Hop hops[Candidate::kMaxHops];
};
bool operator<(const Part& a, const Part& b) {
  if (a.count != b.count) return a.count < b.count;
  for (int k = 0; k < a.count; ++k)
    if (!(a.hops[k] == b.hops[k])) return a.hops[k] < b.hops[k];
  return false;
}
bool operator==(const Part& a, const Part& b) { return !(a < b) && !(b < a); }

Part part(const Candidate& c, int from, int to) {
  Part p;
  for (int k = from; k < to; ++k) p.hops[p.count++] = c.hops[k];
  return p;
}

void sortUnique(std::vector<Part>& parts) {
  std::sort(parts.begin(), parts.end());
  parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
}

Vec3 reflectIn(const Face& f, const Vec3& p) { return p - f.normal * (2 * (dot(f.normal, p) - f.d)); }

// Whether the leg from the edge point `at` towards the image `image` meets face f (-1: no face,
// true) between them, inside its outline.
bool nextPointInside(const ChannelScene& scene, int f, const Vec3& at, const Vec3& image) {
  if (f < 0) return true;
  const Vec3 d = image - at;
  double s;
  if (!scene.planeParameter(f, at, d, s) || !(s > 0 && s < 1)) return false;
  return scene.inside(f, at + d * s);
}

// What every receiver's joining reads.
struct JoinInputs {
  const ChannelScene& scene;
  const Vec3& tx;
  const std::vector<Vec3>& receivers;
  const std::vector<Candidate>& paths;
  const std::vector<Candidate>& traced;
  const std::vector<int>& nearest;
  int k;
  const std::vector<int>& seenEdges;
  const RecombineSettings& settings;
  std::vector<std::size_t> start, tracedStart;  // where each receiver's paths and traced candidates begin
  int lenders;
};

// The joined paths of receiver r into `out` (sorted), its counts into `st`.
void joinAt(const JoinInputs& in, std::size_t r, std::vector<Candidate>& out, RecombineStats& st) {
  std::vector<Part> heads, tails;
  PathGeometry path;
  for (const int w : in.seenEdges) {
    Part head;
    const Wedge& wedge = in.scene.wedges()[static_cast<std::size_t>(w)];
    head.hops[head.count++] = Hop{InteractionKind::Diffraction, wedge.file, wedge.line};
    heads.push_back(head);
  }
  // The head of a sequence of reflections and at most one edge, and with `withTails` its tails
  auto addParts = [&](const Candidate& c, bool withTails) {
    int diffractions = 0, last = -1;
    for (int h = 0; h < c.count; ++h) {
      if (c.hops[h].kind == InteractionKind::Diffraction) ++diffractions, last = h;
      else if (c.hops[h].kind != InteractionKind::Reflection) return;
    }
    if (diffractions > 1) return;
    if (diffractions == 1) heads.push_back(part(c, 0, last + 1));
    if (withTails)
      for (int from = last + 1; from <= c.count; ++from) tails.push_back(part(c, from, c.count));
  };
  // The heads and tails of the paths at r and at its lenders, the heads of the rays' candidates at r
  for (int j = -1; j < in.lenders; ++j) {
    const int at = j < 0 ? static_cast<int>(r) : in.nearest[r * static_cast<std::size_t>(in.k) + static_cast<std::size_t>(j)];
    if (at < 0) break;
    for (std::size_t i = in.start[static_cast<std::size_t>(at)]; i < in.start[static_cast<std::size_t>(at) + 1]; ++i)
      addParts(in.paths[i], true);
  }
  for (std::size_t i = in.tracedStart[r]; i < in.tracedStart[r + 1]; ++i) addParts(in.traced[i], false);
  Part empty;
  tails.push_back(empty);
  sortUnique(heads);
  sortUnique(tails);
  st.prefixes = heads.size();
  st.suffixes = tails.size();
  const Vec3& rx = in.receivers[r];
  // The images of rx through each tail's faces, from its last face back
  std::vector<Vec3> rxImages(tails.size());
  std::vector<char> tailOk(tails.size(), 1);
  std::vector<int> tailFirst(tails.size(), -1);
  for (std::size_t t = 0; t < tails.size(); ++t) {
    if (tails[t].count > 0) tailFirst[t] = in.scene.faceOf(tails[t].hops[0].sceneFile, tails[t].hops[0].primitive);
    Vec3 q = rx;
    for (int h = tails[t].count; h-- > 0;) {
      const int f = in.scene.faceOf(tails[t].hops[h].sceneFile, tails[t].hops[h].primitive);
      if (f < 0) {
        tailOk[t] = 0;
        break;
      }
      q = reflectIn(in.scene.faces()[static_cast<std::size_t>(f)], q);
    }
    rxImages[t] = q;
  }
  const auto known = in.paths.begin() + static_cast<long>(in.start[r]), knownEnd = in.paths.begin() + static_cast<long>(in.start[r + 1]);
  for (const Part& head : heads) {
    const Hop& edge = head.hops[head.count - 1];
    const int wi = in.scene.wedgeOf(edge.sceneFile, edge.primitive);
    if (wi < 0) continue;
    const Wedge& w = in.scene.wedges()[static_cast<std::size_t>(wi)];
    // The image of tx through the head's faces, in order
    Vec3 p = in.tx;
    bool ok = true;
    int headLast = -1;
    for (int h = 0; h + 1 < head.count && ok; ++h) {
      const int f = in.scene.faceOf(head.hops[h].sceneFile, head.hops[h].primitive);
      if (f < 0) ok = false;
      else p = reflectIn(in.scene.faces()[static_cast<std::size_t>(f)], p);
      headLast = f;
    }
    if (!ok) continue;
    const int headReflections = head.count - 1;
    const double room = 1e-9 * (1 + w.length);
    for (std::size_t t = 0; t < tails.size(); ++t) {
      const Part& tail = tails[t];
      if (!tailOk[t] || headReflections + tail.count > in.settings.maxReflections ||
          head.count + tail.count > Candidate::kMaxHops)
        continue;
      ++st.tested;
      const Vec3& q = rxImages[t];
      const double s = stationaryParameter(w.a, w.direction, p, q);
      if (!(s >= -room && s <= w.length + room)) continue;
      const Vec3 at = w.a + w.direction * s;
      if (!outsideWedge(w, p - at) || !outsideWedge(w, q - at)) continue;
      // The reflection points next to the edge inside their polygons (the exact solver checks the rest)
      if (!nextPointInside(in.scene, tailFirst[t], at, q) || !nextPointInside(in.scene, headLast, at, p)) continue;
      Candidate c{};
      c.receiver = static_cast<int>(r);
      for (int h = 0; h < head.count; ++h) c.hops[c.count++] = head.hops[h];
      for (int h = 0; h < tail.count; ++h) c.hops[c.count++] = tail.hops[h];
      if (std::binary_search(known, knownEnd, c)) continue;
      ++st.candidates;
      if (solveCandidate(in.scene, in.tx, rx, c, nullptr, &path)) out.push_back(c);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  st.paths = out.size();
}

// The joining's inputs and its per-receiver outputs.
struct JoinWork {
  const JoinInputs& in;
  std::vector<std::vector<Candidate>> found;
  std::vector<RecombineStats> counts;
};

// Every receiver's joined paths, on the parallel loops (short names, for the race detector's reports).
void joinAll(JoinWork& work) {
  parallelFor(std::size_t{0}, work.in.receivers.size(),
              [&work](std::size_t r) { joinAt(work.in, r, work.found[r], work.counts[r]); });
}

}  // namespace

std::vector<Candidate> recombinedCandidates(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& receivers,
                                            const std::vector<Candidate>& paths, const std::vector<Candidate>& traced,
                                            const std::vector<int>& nearest, int k, const std::vector<int>& seenEdges,
                                            const RecombineSettings& settings, RecombineStats* stats) {
  const std::size_t m = receivers.size();
  const JoinInputs in{scene,    tx,        receivers, paths,
                      traced,   nearest,   k,         seenEdges,
                      settings, receiverStarts(paths, m), receiverStarts(traced, m),
                      std::max(0, std::min(settings.neighbours, k))};
  JoinWork work{in, std::vector<std::vector<Candidate>>(m), std::vector<RecombineStats>(m)};
  runOnThreads(settings.threads, [&work] { joinAll(work); });
  const std::vector<std::vector<Candidate>>& found = work.found;
  const std::vector<RecombineStats>& perReceiver = work.counts;
  std::vector<Candidate> all;
  RecombineStats total;
  for (std::size_t r = 0; r < m; ++r) {
    all.insert(all.end(), found[r].begin(), found[r].end());
    total.prefixes += perReceiver[r].prefixes;
    total.suffixes += perReceiver[r].suffixes;
    total.tested += perReceiver[r].tested;
    total.candidates += perReceiver[r].candidates;
    total.paths += perReceiver[r].paths;
  }
  if (stats) *stats = total;
  return all;
}

}  // namespace launcher::channel
