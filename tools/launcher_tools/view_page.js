// The page of tools/view_run: reads the run's data from the "run-data" element, builds the
// three.js scene (polygons, receivers, rays, transmitter), the panel with the layer switches and
// the legend, and fills the status element once the first picture is drawn.
(function () {
  'use strict';

  var statusElement = document.getElementById('status');

  function fail(message) {
    statusElement.setAttribute('data-state', 'error');
    statusElement.textContent = 'error: ' + message;
  }

  window.addEventListener('error', function (event) {
    fail(event.message);
  });

  // Colours of the materials; back faces and polygons that no ray can hit stand out.
  var COLOURS = {
    wall: 0xd8ccb0,
    roof: 0xa8685a,
    ground: 0x9db38c,
    back: 0xff00ff,
    degenerate: 0xff8c00,
    outline: 0x404040,
    transmitter: 0xff0000,
    noEnergy: 0x808080
  };
  var BUILDING = 0, TERRAIN = 1, DEGENERATE = 2;

  function decode(text, Type) {
    var bytes = atob(text);
    var buffer = new ArrayBuffer(bytes.length);
    var view = new Uint8Array(buffer);
    for (var i = 0; i < bytes.length; i++) view[i] = bytes.charCodeAt(i);
    return new Type(buffer);
  }

  function hex(value) {
    return '#' + ('000000' + value.toString(16)).slice(-6);
  }

  function cssColour(rgb) {
    return 'rgb(' + rgb[0] + ',' + rgb[1] + ',' + rgb[2] + ')';
  }

  function element(tag, text, className) {
    var node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = text;
    if (className) node.className = className;
    return node;
  }

  function figure(value) {
    if (value === null || value === undefined) return '-';
    if (typeof value === 'number' && !Number.isInteger(value)) return value.toPrecision(4);
    return String(value);
  }

  // The index into a 256-colour table of a value normalised to 0..1, as matplotlib's colour maps
  // take it: values below 0 give the first colour, 1 and above the last.
  function tableIndex(x) {
    var i = Math.floor(x * 256);
    return i < 0 ? 0 : i > 255 ? 255 : i;
  }

  // The colour index of a ray generation among generations 0..last, as a matplotlib boundary
  // norm with one bin per generation spreads them over the table.
  function generationIndex(generation, last) {
    if (last === 0) return 127;
    return Math.trunc((255 / last) * generation);
  }

  function main() {
    var data = JSON.parse(document.getElementById('run-data').textContent);
    document.getElementById('title').textContent = data.title;

    var view = document.getElementById('view');
    var renderer = new THREE.WebGLRenderer({antialias: true, preserveDrawingBuffer: true});
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    renderer.setClearColor(0xf4f4f4, 1);
    view.appendChild(renderer.domElement);

    var scene = new THREE.Scene();
    var layers = {};
    var low = new THREE.Vector3().fromArray(data.box[0]);
    var high = new THREE.Vector3().fromArray(data.box[1]);
    var centre = low.clone().add(high).multiplyScalar(0.5);
    var extent = high.clone().sub(low);
    var radius = Math.max(extent.length() / 2, 1);

    // Light from the south-west, above: walls facing different ways get different shades.
    scene.add(new THREE.AmbientLight(0xffffff, 0.55));
    var sun = new THREE.DirectionalLight(0xffffff, 0.6);
    sun.position.set(-0.45, -0.75, 1).normalize();
    scene.add(sun);

    function addLayer(name, object) {
      layers[name] = layers[name] || new THREE.Group();
      layers[name].add(object);
      if (!layers[name].parent) scene.add(layers[name]);
    }

    var polygonFigures = buildPolygons(data.polygons, addLayer);
    var receiverInfo = data.receivers ? buildReceivers(data, addLayer) : null;
    var rayView = data.rays ? buildRays(data.rays, data.plasma, addLayer) : null;
    if (data.transmitter) {
      var marker = new THREE.Mesh(new THREE.SphereBufferGeometry(data.transmitter.radius, 24, 16),
                                  new THREE.MeshBasicMaterial({color: COLOURS.transmitter, depthTest: false,
                                                               transparent: true, opacity: 1}));
      marker.position.fromArray(data.transmitter.local);
      // Drawn last and over everything, the rays that leave it included (those are transparent,
      // and three.js draws transparent objects after the opaque ones, in render order)
      marker.renderOrder = 10;
      marker.userData = {pick: 'transmitter'};
      addLayer('transmitter', marker);
    }
    data.hidden.forEach(function (name) {
      if (layers[name]) layers[name].visible = false;
    });
    if (data.hidden.indexOf('panel') >= 0) document.body.classList.add('panel-hidden');

    // Cameras: a perspective view from the south-west, or a parallel projection straight down
    var camera, controls;
    var viewName = data.view;

    function makeCamera(name) {
      var width = Math.max(view.clientWidth, 1), height = Math.max(view.clientHeight, 1);
      var aspect = width / height;
      var made;
      if (name === 'top') {
        var halfHeight = Math.max(extent.y / 2, extent.x / 2 / aspect, 1e-3) * 1.05;
        made = new THREE.OrthographicCamera(-halfHeight * aspect, halfHeight * aspect, halfHeight, -halfHeight,
                                            0, 4 * radius + 20 * radius);
        var distance = 4 * radius + 1;
        // A hair south of straight above, so that north stays up on the screen
        made.position.set(centre.x, centre.y - 1e-6 * distance, centre.z + distance);
      } else {
        made = new THREE.PerspectiveCamera(40, aspect, radius / 500, radius * 60);
        var away = radius / Math.sin((20 * Math.PI) / 180) * 1.05;
        var direction = new THREE.Vector3(-0.55, -0.85, 0.75).normalize();
        made.position.copy(centre).addScaledVector(direction, away);
      }
      made.up.set(0, 0, 1);
      made.lookAt(centre);
      return made;
    }

    // The start view frames the whole scene, and keeps doing so when the window changes size,
    // until the view is turned, moved or zoomed.
    var framed = true;

    function useView(name) {
      viewName = name;
      framed = true;
      if (controls) controls.dispose();
      camera = makeCamera(name);
      controls = new THREE.OrbitControls(camera, renderer.domElement);
      controls.target.copy(centre);
      controls.screenSpacePanning = true;
      controls.maxDistance = radius * 30;
      controls.update();
      controls.addEventListener('change', requestDraw);
      controls.addEventListener('start', function () { framed = false; });
      requestDraw();
    }

    var drawPending = false;
    function draw() {
      drawPending = false;
      renderer.render(scene, camera);
    }
    function requestDraw() {
      if (!drawPending) {
        drawPending = true;
        window.requestAnimationFrame(draw);
      }
    }

    function resize() {
      var width = Math.max(view.clientWidth, 1), height = Math.max(view.clientHeight, 1);
      renderer.setSize(width, height);
      if (framed) {
        useView(viewName);
        return;
      }
      var aspect = width / height;
      if (camera.isOrthographicCamera) {
        var halfHeight = (camera.top - camera.bottom) / 2;
        camera.left = -halfHeight * aspect;
        camera.right = halfHeight * aspect;
      } else {
        camera.aspect = aspect;
      }
      camera.updateProjectionMatrix();
      requestDraw();
    }

    renderer.setSize(Math.max(view.clientWidth, 1), Math.max(view.clientHeight, 1));
    useView(viewName);
    window.addEventListener('resize', resize);

    var panelControls = {
      layers: layers,
      rayView: rayView,
      receiverInfo: receiverInfo,
      requestDraw: requestDraw,
      useView: useView,
      currentView: function () { return viewName; },
      resize: resize
    };
    buildControls(data, panelControls);
    buildLegend(data, polygonFigures, rayView);
    setUpPicking(data, {scene: scene, renderer: renderer, camera: function () { return camera; }, radius: radius,
                        polygons: polygonFigures, receivers: receiverInfo, rays: rayView, requestDraw: requestDraw});

    // The first picture, drawn at once so that the status means it is on the screen
    draw();
    statusElement.setAttribute('data-state', 'done');
    statusElement.setAttribute('data-polygons', String(data.polygons.count));
    statusElement.setAttribute('data-degenerate', String(data.polygons.degenerate));
    statusElement.setAttribute('data-receivers', String(data.receivers ? data.receivers.count : 0));
    statusElement.setAttribute('data-rays', String(data.rays ? data.rays.count : 0));
    statusElement.setAttribute('data-rays-drawn', String(data.rays ? data.rays.drawn : 0));
    statusElement.textContent = 'done: ' + data.polygons.count + ' polygons, ' +
        (data.receivers ? data.receivers.count : 0) + ' receivers, ' +
        (data.rays ? data.rays.drawn + ' of ' + data.rays.count : 0) + ' rays';
  }

  // Polygons: each is triangulated in its own plane and its triangles wound so that their front
  // faces the side the simulator's normal points to, the side from which rays can hit it. Front
  // faces are lit in the material's colour, back faces are plain magenta; polygons that no ray can
  // hit (too few vertices, a normal without direction) are orange on both sides.
  function buildPolygons(polygons, addLayer) {
    var coordinates = decode(polygons.coordinates, Float32Array);
    var counts = decode(polygons.counts, Uint32Array);
    var normals = decode(polygons.normals, Float32Array);
    var kinds = decode(polygons.kinds, Uint8Array);
    var groups = {
      wall: {positions: [], normals: [], owners: [], layer: 'buildings'},
      roof: {positions: [], normals: [], owners: [], layer: 'buildings'},
      ground: {positions: [], normals: [], owners: [], layer: 'terrain'},
      degenerate: {positions: [], normals: [], owners: [], layer: 'buildings'},
      degenerateTerrain: {positions: [], normals: [], owners: [], layer: 'terrain'}
    };
    var outlines = {buildings: [], terrain: []};
    var starts = new Uint32Array(counts.length);
    var figures = {walls: 0, roofs: 0, ground: 0, degenerate: 0, untriangulated: 0};
    var helper = new THREE.Vector3(), u = new THREE.Vector3(), v = new THREE.Vector3();
    var n = new THREE.Vector3();
    var first = 0;

    for (var p = 0; p < counts.length; p++) {
      var count = counts[p];
      var kind = kinds[p] & 1, degenerate = (kinds[p] & DEGENERATE) !== 0;
      var points = [];
      var finite = true;
      for (var k = 0; k < count; k++) {
        var point = new THREE.Vector3(coordinates[3 * (first + k)], coordinates[3 * (first + k) + 1],
                                      coordinates[3 * (first + k) + 2]);
        if (!isFinite(point.x) || !isFinite(point.y) || !isFinite(point.z)) finite = false;
        points.push(point);
      }
      n.set(normals[3 * p], normals[3 * p + 1], normals[3 * p + 2]);
      starts[p] = first;
      first += count;
      if (!finite) {
        figures.untriangulated++;
        continue;
      }
      // The sides the simulator tests: consecutive vertices, no side back to the first
      var lines = outlines[kind === TERRAIN ? 'terrain' : 'buildings'];
      for (k = 1; k < points.length; k++) {
        lines.push(points[k - 1].x, points[k - 1].y, points[k - 1].z, points[k].x, points[k].y, points[k].z);
      }
      var ring = points.slice();
      if (ring.length > 1 && ring[0].equals(ring[ring.length - 1])) ring.pop();
      var group;
      if (degenerate) {
        figures.degenerate++;
        group = groups[kind === TERRAIN ? 'degenerateTerrain' : 'degenerate'];
      } else if (kind === TERRAIN) {
        figures.ground++;
        group = groups.ground;
      } else if (Math.abs(n.z) < 0.5) {
        figures.walls++;
        group = groups.wall;
      } else {
        figures.roofs++;
        group = groups.roof;
      }
      if (ring.length < 3 || n.lengthSq() === 0 || !isFinite(n.lengthSq())) {
        figures.untriangulated++;
        continue;
      }
      n.normalize();
      // (u, v, n) right-handed: a ring counter-clockwise in (u, v) turns counter-clockwise about n
      helper.set(0, 0, 1);
      if (Math.abs(n.z) > 0.9) helper.set(1, 0, 0);
      u.crossVectors(helper, n).normalize();
      v.crossVectors(n, u);
      var flat = ring.map(function (q) { return new THREE.Vector2(q.dot(u), q.dot(v)); });
      var faces = THREE.ShapeUtils.triangulateShape(flat, []);
      if (faces.length === 0) figures.untriangulated++;
      for (var f = 0; f < faces.length; f++) {
        var a = faces[f][0], b = faces[f][1], c = faces[f][2];
        var turn = (flat[b].x - flat[a].x) * (flat[c].y - flat[a].y) -
                   (flat[b].y - flat[a].y) * (flat[c].x - flat[a].x);
        if (turn < 0) {
          var swap = b;
          b = c;
          c = swap;
        }
        [a, b, c].forEach(function (index) {
          group.positions.push(ring[index].x, ring[index].y, ring[index].z);
          group.normals.push(n.x, n.y, n.z);
        });
        group.owners.push(p);
      }
    }

    Object.keys(groups).forEach(function (name) {
      var group = groups[name];
      if (group.positions.length === 0) return;
      var geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.Float32BufferAttribute(group.positions, 3));
      geometry.setAttribute('normal', new THREE.Float32BufferAttribute(group.normals, 3));
      var owners = new Uint32Array(group.owners);
      var add = function (material) {
        var mesh = new THREE.Mesh(geometry, material);
        mesh.userData = {pick: 'polygon', owners: owners};
        addLayer(group.layer, mesh);
      };
      if (name === 'degenerate' || name === 'degenerateTerrain') {
        add(new THREE.MeshBasicMaterial({color: COLOURS.degenerate, side: THREE.DoubleSide}));
        return;
      }
      var colour = name === 'wall' ? COLOURS.wall : name === 'roof' ? COLOURS.roof : COLOURS.ground;
      add(new THREE.MeshLambertMaterial({color: colour, side: THREE.FrontSide}));
      // Pushed back a little, so that where a back face meets a front face (a box's silhouette)
      // the front face wins
      add(new THREE.MeshBasicMaterial({color: COLOURS.back, side: THREE.BackSide, polygonOffset: true,
                                       polygonOffsetFactor: 1, polygonOffsetUnits: 1}));
    });
    Object.keys(outlines).forEach(function (name) {
      if (outlines[name].length === 0) return;
      var geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.Float32BufferAttribute(outlines[name], 3));
      var lines = new THREE.LineSegments(geometry, new THREE.LineBasicMaterial(
          {color: COLOURS.outline, transparent: true, opacity: 0.5}));
      lines.userData.kind = name;
      addLayer('outlines', lines);
    });
    figures.coordinates = coordinates;
    figures.counts = counts;
    figures.starts = starts;
    figures.normals = normals;
    figures.kinds = kinds;
    return figures;
  }

  function receiverColour(level, scale, table, noSignal, target, offset) {
    if (isNaN(level)) {
      target[offset] = noSignal.r;
      target[offset + 1] = noSignal.g;
      target[offset + 2] = noSignal.b;
      return;
    }
    var rgb = table[tableIndex((level - scale[0]) / (scale[1] - scale[0]))];
    target[offset] = rgb[0] / 255;
    target[offset + 1] = rgb[1] / 255;
    target[offset + 2] = rgb[2] / 255;
  }

  // Receivers: the cells of a grid as unlit squares around each receiver (one sheet per z layer),
  // or a single receiver as a square point, in plot_coverage's colours.
  function buildReceivers(data, addLayer) {
    var info = data.receivers;
    var levels = decode(info.levels, Float32Array);
    var noSignal = new THREE.Color(data.noSignalColour);
    var uncertain = info.uncertain ? decode(info.uncertain, Uint8Array) : null;
    var uncertainColour = uncertain ? new THREE.Color(info.uncertainColour) : null;
    var sheets = [];
    if (info.layout === 'cells') {
      var xEdges = decode(info.xEdges, Float32Array), yEdges = decode(info.yEdges, Float32Array);
      var zs = decode(info.zs, Float32Array);
      var cells = info.columns * info.rows;
      for (var layer = 0; layer < info.layers; layer++) {
        var positions = new Float32Array(cells * 18), colours = new Float32Array(cells * 18);
        var z = zs[layer], at = 0;
        for (var row = 0; row < info.rows; row++) {
          for (var column = 0; column < info.columns; column++) {
            var x0 = xEdges[column], x1 = xEdges[column + 1], y0 = yEdges[row], y1 = yEdges[row + 1];
            var corners = [x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1];
            var index = layer * cells + row * info.columns + column;
            var level = levels[index];
            for (var c = 0; c < 6; c++) {
              positions[at + 3 * c] = corners[2 * c];
              positions[at + 3 * c + 1] = corners[2 * c + 1];
              positions[at + 3 * c + 2] = z;
              if (uncertain && uncertain[index]) {
                colours[at + 3 * c] = uncertainColour.r;
                colours[at + 3 * c + 1] = uncertainColour.g;
                colours[at + 3 * c + 2] = uncertainColour.b;
              } else {
                receiverColour(level, info.scale, data.viridis, noSignal, colours, at + 3 * c);
              }
            }
            at += 18;
          }
        }
        var geometry = new THREE.BufferGeometry();
        geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
        geometry.setAttribute('color', new THREE.BufferAttribute(colours, 3));
        var sheet = new THREE.Mesh(geometry, new THREE.MeshBasicMaterial(
            {vertexColors: THREE.VertexColors, side: THREE.DoubleSide}));
        sheet.userData = {pick: 'cell', first: layer * cells};
        sheets.push(sheet);
        addLayer('receivers', sheet);
      }
    } else {
      var points = decode(info.points, Float32Array);
      var pointColours = new Float32Array(points.length);
      for (var i = 0; i < levels.length; i++) {
        receiverColour(levels[i], info.scale, data.viridis, noSignal, pointColours, 3 * i);
      }
      var pointGeometry = new THREE.BufferGeometry();
      pointGeometry.setAttribute('position', new THREE.BufferAttribute(points, 3));
      pointGeometry.setAttribute('color', new THREE.BufferAttribute(pointColours, 3));
      var cloud = new THREE.Points(pointGeometry, new THREE.PointsMaterial(
          {size: 10, sizeAttenuation: false, vertexColors: THREE.VertexColors}));
      cloud.userData = {pick: 'point', points: points};
      sheets.push(cloud);
      addLayer('receivers', cloud);
    }
    return {sheets: sheets, zValues: info.zValues || null, levels: levels, uncertain: uncertain};
  }

  // Rays: one line segment each; the shown generations and the colouring can change.
  function buildRays(rays, plasma, addLayer) {
    var segments = decode(rays.segments, Float32Array);
    var generations = decode(rays.generations, Uint32Array);
    var energies = decode(rays.energies, Float32Array);
    var geometry = new THREE.BufferGeometry();
    var lines = new THREE.LineSegments(geometry, new THREE.LineBasicMaterial(
        {vertexColors: THREE.VertexColors, transparent: true, opacity: 0.6, depthWrite: false}));
    lines.renderOrder = 5;
    lines.userData = {pick: 'ray', shown: new Uint32Array(0)};
    addLayer('rays', lines);
    var noEnergy = new THREE.Color(COLOURS.noEnergy);
    var rayView = {
      generations: generations,
      energies: energies,
      indices: decode(rays.indices, Uint32Array),
      statuses: decode(rays.statuses, Int32Array),
      colour: rays.colour,
      from: 0,
      to: rays.lastGeneration,
      shown: 0,
      lines: lines,
      onChange: null,
      update: function () {
        var shown = 0, i;
        for (i = 0; i < generations.length; i++) {
          if (generations[i] >= rayView.from && generations[i] <= rayView.to) shown++;
        }
        var positions = new Float32Array(shown * 6), colours = new Float32Array(shown * 6);
        var order = new Uint32Array(shown);
        var at = 0;
        for (i = 0; i < generations.length; i++) {
          if (generations[i] < rayView.from || generations[i] > rayView.to) continue;
          var r, g, b;
          var rgb = null;
          if (rayView.colour === 'generation') {
            rgb = plasma[generationIndex(generations[i], rays.lastGeneration)];
          } else if (!isNaN(energies[i]) && rays.energyRange) {
            var span = rays.energyRange[1] - rays.energyRange[0];
            rgb = plasma[tableIndex(span > 0 ? (energies[i] - rays.energyRange[0]) / span : 0.5)];
          }
          if (rgb) {
            r = rgb[0] / 255;
            g = rgb[1] / 255;
            b = rgb[2] / 255;
          } else {
            r = noEnergy.r;
            g = noEnergy.g;
            b = noEnergy.b;
          }
          for (var k = 0; k < 6; k++) positions[at * 6 + k] = segments[i * 6 + k];
          colours[at * 6] = colours[at * 6 + 3] = r;
          colours[at * 6 + 1] = colours[at * 6 + 4] = g;
          colours[at * 6 + 2] = colours[at * 6 + 5] = b;
          order[at] = i;
          at++;
        }
        geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
        geometry.setAttribute('color', new THREE.BufferAttribute(colours, 3));
        geometry.computeBoundingSphere();
        rayView.shown = shown;
        lines.userData.shown = order;
        if (rayView.onChange) rayView.onChange();
      }
    };
    rayView.update();
    return rayView;
  }

  // Coordinates to the millimetre, without trailing zeros, whatever their size (projected
  // coordinates have seven digits before the point): (42, 21.5, 10), (500010.25, 5400010, 12).
  function coordinates(v) {
    return '(' + v.map(function (c) { return String(Number(Number(c).toFixed(3))); }).join(', ') + ')';
  }

  // A click (a press and release without moving) on the view tells what is under the pointer:
  // the polygon with its file line, normal and the side seen, the receiver with its value, or
  // the ray with its dump line, generation, status and energy.
  function setUpPicking(data, view) {
    var info = document.getElementById('pick');
    var canvas = view.renderer.domElement;
    var raycaster = new THREE.Raycaster();
    raycaster.params.Line.threshold = view.radius * 0.004;
    raycaster.params.Points.threshold = view.radius * 0.004;
    var marks = new THREE.Group();
    view.scene.add(marks);
    var origin = data.origin;
    var down = null;

    function clearMarks() {
      while (marks.children.length) {
        var child = marks.children.pop();
        child.geometry.dispose();
        child.material.dispose();
      }
    }

    function mark(point) {
      var dot = new THREE.Mesh(new THREE.SphereBufferGeometry(view.radius * 0.004, 12, 8),
                               new THREE.MeshBasicMaterial({color: 0xffff00, depthTest: false, transparent: true}));
      dot.position.copy(point);
      dot.renderOrder = 11;
      marks.add(dot);
    }

    function global(local) {
      return [local.x + origin[0], local.y + origin[1], local.z + origin[2]];
    }

    function describePolygon(hit) {
      var figures = view.polygons;
      var p = hit.object.userData.owners[hit.faceIndex];
      var building = (figures.kinds[p] & 1) === BUILDING;
      var line = building ? p + 1 : p - data.polygons.buildings + 1;
      var n = new THREE.Vector3(figures.normals[3 * p], figures.normals[3 * p + 1], figures.normals[3 * p + 2]);
      var degenerate = (figures.kinds[p] & DEGENERATE) !== 0;
      var outline = [];
      for (var k = 1; k < figures.counts[p]; k++) {
        for (var e = k - 1; e <= k; e++) {
          var at = 3 * (figures.starts[p] + e);
          outline.push(figures.coordinates[at], figures.coordinates[at + 1], figures.coordinates[at + 2]);
        }
      }
      var geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.Float32BufferAttribute(outline, 3));
      var lines = new THREE.LineSegments(geometry, new THREE.LineBasicMaterial(
          {color: 0xffff00, depthTest: false, transparent: true}));
      lines.renderOrder = 11;
      marks.add(lines);
      var side;
      if (degenerate) {
        side = 'no ray ever hits it (too few vertices, or the first three on one line)';
      } else if (hit.face && hit.face.normal.dot(raycaster.ray.direction) < 0) {
        side = 'seen from its front, the side rays hit it from';
      } else {
        side = 'seen from its back: rays pass through it from this side';
      }
      return [(building ? 'building' : 'terrain') + ' polygon, line ' + line + ' of ' +
                  (building ? data.files.buildings : data.files.terrain),
              figures.counts[p] + ' vertices, normal ' + coordinates(n.toArray()), side,
              'point ' + coordinates(global(hit.point))];
    }

    function describeReceiver(index, where) {
      var level = view.receivers.levels[index];
      var value;
      if (data.receivers.linear === false) {
        value = isNaN(level) ? 'no signal' : data.receivers.label + ' ' + level.toFixed(2);
        if (view.receivers.uncertain && view.receivers.uncertain[index]) {
          value += ' (standard error above ' + data.receivers.maxErrorDb + ' dB)';
        }
      } else {
        value = isNaN(level) ? 'no signal (value 0)' :
            'value ' + Math.pow(10, level / 10).toPrecision(4) + ', ' + level.toFixed(2) + ' dB';
      }
      return ['receiver ' + (index + 1) + ' of ' + data.receivers.count + ' at ' + coordinates(where), value];
    }

    function describe(hit) {
      var kind = hit.object.userData.pick;
      if (kind === 'transmitter') return ['transmitter at ' + coordinates(data.transmitter.position)];
      if (kind === 'polygon') return describePolygon(hit);
      if (kind === 'cell') {
        var receivers = data.receivers;
        var cell = Math.floor(hit.faceIndex / 2);
        var column = cell % receivers.columns, row = Math.floor(cell / receivers.columns);
        var layer = hit.object.userData.first / (receivers.columns * receivers.rows);
        return describeReceiver(hit.object.userData.first + cell,
                                [receivers.xValues[column], receivers.yValues[row], receivers.zValues[layer]]);
      }
      if (kind === 'point') {
        var points = hit.object.userData.points;
        var i = hit.index;
        return describeReceiver(i, global(new THREE.Vector3(points[3 * i], points[3 * i + 1], points[3 * i + 2])));
      }
      var rays = view.rays;
      var drawn = hit.object.userData.shown[Math.floor(hit.index / 2)];
      var status = ['active', 'escaped', 'traced'][rays.statuses[drawn]] || 'status ' + rays.statuses[drawn];
      var energy = rays.energies[drawn];
      return ['ray ' + (rays.indices[drawn] + 1) + ' of the dump (its line ' + (rays.indices[drawn] + 1) + ')',
              'generation ' + rays.generations[drawn] + ', ' + status + ', energy ' +
                  (isNaN(energy) ? 'none' : energy.toFixed(2) + ' dB')];
    }

    function pickAt(x, y) {
      var rect = canvas.getBoundingClientRect();
      var pointer = new THREE.Vector2(((x - rect.left) / rect.width) * 2 - 1, -((y - rect.top) / rect.height) * 2 + 1);
      raycaster.setFromCamera(pointer, view.camera());
      var hits = raycaster.intersectObjects(view.scene.children, true).filter(function (h) {
        return h.object.userData.pick;
      });
      var chosen = hits.filter(function (h) { return h.object.userData.pick === 'transmitter'; })[0] || hits[0];
      clearMarks();
      info.textContent = '';
      if (!chosen) {
        info.textContent = 'nothing there';
      } else {
        mark(chosen.point);
        info.setAttribute('data-kind', chosen.object.userData.pick);
        describe(chosen).forEach(function (text) { info.appendChild(element('div', text)); });
      }
      view.requestDraw();
    }

    canvas.addEventListener('mousedown', function (event) {
      down = {x: event.clientX, y: event.clientY};
    });
    canvas.addEventListener('mouseup', function (event) {
      if (down && Math.abs(event.clientX - down.x) + Math.abs(event.clientY - down.y) < 4) {
        pickAt(event.clientX, event.clientY);
      }
      down = null;
    });
  }

  function buildControls(data, ui) {
    var box = document.getElementById('controls');
    var toggle = element('button', document.body.classList.contains('panel-hidden') ? 'show panel' : 'hide panel');
    toggle.id = 'panel-toggle';
    toggle.addEventListener('click', function () {
      document.body.classList.toggle('panel-hidden');
      toggle.textContent = document.body.classList.contains('panel-hidden') ? 'show panel' : 'hide panel';
      ui.resize();
    });
    document.getElementById('view').appendChild(toggle);

    var views = element('div', null, 'row');
    [['perspective', '3-D view'], ['top', 'top view']].forEach(function (entry) {
      var button = element('button', entry[1]);
      button.addEventListener('click', function () { ui.useView(entry[0]); });
      views.appendChild(button);
      views.appendChild(document.createTextNode(' '));
    });
    box.appendChild(views);
    box.appendChild(element('div', 'drag: turn; right drag or shift+drag: move; wheel: zoom', 'note'));

    box.appendChild(element('h2', 'Layers'));
    ['buildings', 'terrain', 'outlines', 'receivers', 'rays', 'transmitter'].forEach(function (name) {
      var layer = ui.layers[name];
      if (!layer) return;
      var label = element('label');
      var check = document.createElement('input');
      check.type = 'checkbox';
      check.checked = layer.visible;
      check.setAttribute('data-layer', name);
      check.addEventListener('change', function () {
        layer.visible = check.checked;
        ui.requestDraw();
      });
      label.appendChild(check);
      label.appendChild(document.createTextNode(' ' + name));
      box.appendChild(label);
    });

    if (ui.receiverInfo && ui.receiverInfo.sheets.length > 1) {
      var layerRow = element('div', null, 'row');
      layerRow.appendChild(document.createTextNode('receiver layer '));
      var select = document.createElement('select');
      select.appendChild(new Option('all', '-1'));
      ui.receiverInfo.zValues.forEach(function (z, index) {
        select.appendChild(new Option('z = ' + figure(z), String(index)));
      });
      select.addEventListener('change', function () {
        var chosen = Number(select.value);
        ui.receiverInfo.sheets.forEach(function (sheet, index) {
          sheet.visible = chosen < 0 || chosen === index;
        });
        ui.requestDraw();
      });
      layerRow.appendChild(select);
      box.appendChild(layerRow);
    }

    if (ui.rayView) {
      var rays = data.rays;
      box.appendChild(element('h2', 'Rays'));
      var colourRow = element('div', null, 'row');
      colourRow.appendChild(document.createTextNode('colour by '));
      var colourSelect = document.createElement('select');
      colourSelect.appendChild(new Option('generation', 'generation'));
      colourSelect.appendChild(new Option('energy [dB]', 'energy'));
      colourSelect.value = ui.rayView.colour;
      colourRow.appendChild(colourSelect);
      box.appendChild(colourRow);
      var range = element('div', null, 'row');
      range.appendChild(document.createTextNode('generations '));
      var from = document.createElement('input'), to = document.createElement('input');
      [from, to].forEach(function (input, index) {
        input.type = 'number';
        input.min = '0';
        input.max = String(rays.lastGeneration);
        input.step = '1';
        input.value = String(index === 0 ? 0 : rays.lastGeneration);
        range.appendChild(input);
        if (index === 0) range.appendChild(document.createTextNode(' to '));
      });
      box.appendChild(range);
      var refresh = function () {
        ui.rayView.colour = colourSelect.value;
        ui.rayView.from = Number(from.value) || 0;
        ui.rayView.to = to.value === '' ? rays.lastGeneration : Number(to.value);
        ui.rayView.update();
        ui.requestDraw();
      };
      colourSelect.addEventListener('change', refresh);
      from.addEventListener('input', refresh);
      to.addEventListener('input', refresh);
    }
  }

  function colourBar(table, lowText, highText) {
    var holder = element('div');
    var stops = [];
    for (var k = 0; k <= 16; k++) stops.push(cssColour(table[Math.min(255, k * 16)]));
    var bar = element('div', null, 'bar');
    bar.style.background = 'linear-gradient(to right, ' + stops.join(', ') + ')';
    holder.appendChild(bar);
    var labels = element('div', null, 'bar-labels');
    labels.appendChild(element('span', lowText));
    labels.appendChild(element('span', highText));
    holder.appendChild(labels);
    return holder;
  }

  function swatchRow(colour, text) {
    var row = element('div');
    var swatch = element('span', null, 'swatch');
    swatch.style.background = colour;
    row.appendChild(swatch);
    row.appendChild(document.createTextNode(text));
    return row;
  }

  function buildLegend(data, polygonFigures, rayView) {
    var legend = document.getElementById('legend');
    legend.appendChild(element('h2', 'Run'));
    var table = element('table', null, 'figures');
    function line(label, value) {
      var tr = element('tr');
      var name = element('td', label.trim());
      if (label.charAt(0) === ' ') name.className = 'sub';
      tr.appendChild(name);
      var cell = element('td', figure(value), 'n');
      tr.appendChild(cell);
      table.appendChild(tr);
      return cell;
    }
    line('polygons', data.polygons.count);
    line('  buildings', data.polygons.buildings);
    line('  terrain', data.polygons.terrain);
    line('  never hit (degenerate)', data.polygons.degenerate);
    if (data.receivers) {
      line('receivers', data.receivers.count);
      line('  with signal', data.receivers.signal);
      line('  no signal', data.receivers.count - data.receivers.signal);
      var valueRange = data.receivers.range;
      line('value range [' + (data.receivers.unit || 'dB') + ']', valueRange ? figure(valueRange[0]) + ' to ' + figure(valueRange[1]) : 'no signal');
    }
    if (data.rays) {
      line('rays in the dump', data.rays.count);
      line('rays drawn', data.rays.drawn);
      var shownCell = line('  shown', rayView.shown);
      rayView.onChange = function () { shownCell.textContent = figure(rayView.shown); };
      line('generations', '0 to ' + data.rays.lastGeneration);
    }
    if (data.transmitter) {
      line('transmitter', data.transmitter.position.map(figure).join(', '));
    }
    legend.appendChild(table);

    if (data.receivers) {
      legend.appendChild(element('h2', data.receivers.linear === false ? data.receivers.label : 'Received value [dB]'));
      legend.appendChild(colourBar(data.viridis, figure(data.receivers.scale[0]), figure(data.receivers.scale[1])));
      legend.appendChild(swatchRow(data.noSignalColour, 'no signal (value 0)'));
      if (data.receivers.uncertain) {
        legend.appendChild(swatchRow(data.receivers.uncertainColour, 'standard error above ' +
            data.receivers.maxErrorDb + ' dB (' + data.receivers.uncertainCount + ' cells)'));
      }
    }
    if (data.rays) {
      var energy = data.rays.energyRange;
      legend.appendChild(element('h2', 'Ray colour'));
      legend.appendChild(element('div', 'by generation: 0 to ' + data.rays.lastGeneration + '; by energy [dB]: ' +
          (energy ? figure(energy[0]) + ' to ' + figure(energy[1]) : 'none'), 'note'));
      legend.appendChild(colourBar(data.plasma, 'low', 'high'));
      legend.appendChild(swatchRow(hex(COLOURS.noEnergy), 'no energy'));
    }
    legend.appendChild(element('h2', 'Surfaces'));
    legend.appendChild(swatchRow(hex(COLOURS.wall), 'building wall (front: the side rays can hit)'));
    legend.appendChild(swatchRow(hex(COLOURS.roof), 'roof and other level building faces'));
    legend.appendChild(swatchRow(hex(COLOURS.ground), 'terrain'));
    legend.appendChild(swatchRow(hex(COLOURS.back), 'back face: rays pass through from this side'));
    legend.appendChild(swatchRow(hex(COLOURS.degenerate), 'degenerate: never hit'));
    legend.appendChild(swatchRow(hex(COLOURS.transmitter), 'transmitter'));
    if (polygonFigures.untriangulated > 0) {
      legend.appendChild(element('div', polygonFigures.untriangulated + ' polygon(s) without area are drawn as ' +
          'outlines only', 'note'));
    }
    legend.appendChild(element('h2', 'Files'));
    Object.keys(data.files).forEach(function (name) {
      if (data.files[name]) legend.appendChild(element('div', name + ': ' + data.files[name], 'files'));
    });
  }

  try {
    main();
  } catch (error) {
    fail(error && error.message ? error.message : String(error));
    console.error(error);
  }
})();
