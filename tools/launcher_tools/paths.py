"""The propagation paths of a run as numpy arrays, from a paths file (written by launcher_paths,
HDF5) or from a run of the Python module `launcher`, and the channel quantities that follow from
them: impulse response, power delay profile, mean delay, RMS delay spread and angular spreads.

Every path is a ray that its receiver's value counts. Its `energy` is what the simulator sums: with
interference off a receiver's value is the sum of its paths' energies (the received power, as a
part of the emitted energy 1), with interference on it is the magnitude of the sum of
energy * exp(i * phase). Accordingly the power delay profile weighs each path by its energy, and
the impulse response's complex amplitude of a path is energy * exp(i * phase). Lengths are in the
scene's unit, taken as the metre; delays are length / 299,792,458 m/s.

Directions are unit vectors of travel: `departure` leaves the transmitter, `arrival` is the
direction in which the ray moves at the receiver. The angles of arrival describe where a path
comes from as seen from the receiver, so they are taken of -arrival."""

import math

import numpy as np

from .errors import ToolError

SPEED_OF_LIGHT = 299792458.0
KINDS = ("launched", "reflection", "scattering", "diffraction")
LAUNCHED, REFLECTION, SCATTERING, DIFFRACTION = range(4)

# The tables of a paths file: dataset path -> field name.
_DATASETS = {
    "receivers/position": "receivers",
    "receivers/value": "values",
    "receivers/first_path": "first_path",
    "receivers/path_count": "path_count",
    "paths/receiver": "receiver",
    "paths/ray": "ray",
    "paths/energy": "energy",
    "paths/length": "length",
    "paths/delay": "delay",
    "paths/phase": "phase",
    "paths/arrival": "arrival",
    "paths/departure": "departure",
    "paths/interactions": "interactions",
    "paths/first_interaction": "first_interaction",
    "interactions/point": "interaction_point",
    "interactions/kind": "interaction_kind",
    "interactions/ray": "interaction_ray",
}


class Paths:
    """All paths of a run. Per receiver r (m of them): receivers[r] (x, y, z), values[r], and its
    paths first_path[r] .. first_path[r] + path_count[r] - 1. Per path p (n of them): receiver,
    ray (index in the ray list), energy, length (m), delay (s), phase (rad), arrival and departure
    (unit vectors), and its interactions first_interaction[p] .. + interactions[p] - 1, transmitter
    side first. Per interaction: interaction_point (x, y, z), interaction_kind (an index into
    KINDS), interaction_ray. `attributes` holds the run's arguments and parameters."""

    def __init__(self, tables, attributes=None):
        for name in _DATASETS.values():
            if name not in tables:
                raise ToolError(f"the paths have no table {name!r}")
            setattr(self, name, np.asarray(tables[name]))
        self.attributes = dict(attributes or {})

    def __len__(self):
        return len(self.energy)

    def of_receiver(self, r):
        """The indices of receiver r's paths, in the order its value sums them."""
        if not 0 <= r < len(self.values):
            raise ToolError(f"receiver {r} is not one of the {len(self.values)} receivers")
        first = int(self.first_path[r])
        return np.arange(first, first + int(self.path_count[r]))

    def interactions_of(self, p):
        """The interaction points (k x 3) and kinds (k) of path p, transmitter side first."""
        first = int(self.first_interaction[p])
        last = first + int(self.interactions[p])
        return self.interaction_point[first:last], self.interaction_kind[first:last]

    def polyline(self, p, transmitter):
        """The points of path p from the transmitter over its interactions to its receiver."""
        points, _ = self.interactions_of(p)
        receiver = self.receivers[self.receiver[p]]
        return np.vstack([np.asarray(transmitter, dtype=float)[None, :], points, receiver[None, :]])

    def transmitter(self):
        """The transmitter position recorded with the paths, or None."""
        t = self.attributes.get("transmitter")
        return None if t is None else np.asarray(t, dtype=float)


def _read_tables(path, datasets, kind, optional=None):
    """The datasets of an HDF5 file by field name (the optional ones where present), and its
    attributes (texts decoded)."""
    import h5py

    try:
        stream = h5py.File(path, "r")
    except OSError as error:
        raise ToolError(f"cannot read the paths file {path}: {error}") from None
    with stream:
        tables = {}
        for dataset, name in datasets.items():
            if dataset not in stream:
                raise ToolError(f"{path} is no {kind}: it has no dataset /{dataset}")
            tables[name] = stream[dataset][()]
        for dataset, name in (optional or {}).items():
            if dataset in stream:
                tables[name] = stream[dataset][()]
        return tables, _attributes_of(stream)


def load(path):
    """Reads a paths file written by launcher_paths (or by the module's paths_file)."""
    return Paths(*_read_tables(path, _DATASETS, "paths file"))


def from_run(result):
    """The paths of a run of the Python module (launcher.run(...) with paths on)."""
    if result.paths is None:
        raise ToolError("the run was made with paths=False")
    tables = dict(result.paths)
    tables["receivers"] = result.receivers
    tables["values"] = result.values
    return Paths(tables)


# ---- Channel quantities of one receiver -----------------------------------------------------------

def impulse_response(paths, r):
    """Receiver r's channel impulse response as discrete taps sorted by delay: the delays (s) and
    the complex amplitudes energy * exp(i * phase)."""
    index = paths.of_receiver(r)
    order = np.argsort(paths.delay[index], kind="stable")
    index = index[order]
    return paths.delay[index], paths.energy[index] * np.exp(1j * paths.phase[index])


def power_delay_profile(delays, powers, bin_width=None):
    """The power delay profile: with no bin width the taps themselves (delays sorted, powers);
    with a bin width (s) the power summed per bin, returned as the bins' left edges and powers."""
    delays = np.asarray(delays, dtype=float)
    powers = np.asarray(powers, dtype=float)
    if bin_width is None:
        order = np.argsort(delays, kind="stable")
        return delays[order], powers[order]
    if not bin_width > 0:
        raise ToolError(f"bin width {bin_width!r} must be greater than 0")
    if len(delays) == 0:
        return np.zeros(0), np.zeros(0)
    start = math.floor(delays.min() / bin_width) * bin_width
    bins = np.floor((delays - start) / bin_width).astype(np.int64)
    summed = np.bincount(bins, weights=powers)
    return start + bin_width * np.arange(len(summed)), summed


def mean_delay(delays, powers):
    """The power-weighted mean delay; NaN without power."""
    delays = np.asarray(delays, dtype=float)
    powers = np.asarray(powers, dtype=float)
    total = powers.sum()
    return float((powers * delays).sum() / total) if total > 0 else math.nan


def rms_delay_spread(delays, powers):
    """The RMS delay spread: the power-weighted standard deviation of the delays; NaN without power."""
    delays = np.asarray(delays, dtype=float)
    powers = np.asarray(powers, dtype=float)
    total = powers.sum()
    if not total > 0:
        return math.nan
    mean = (powers * delays).sum() / total
    return float(math.sqrt(max(0.0, (powers * (delays - mean) ** 2).sum() / total)))


def angles(directions):
    """Azimuth (from +x towards +y) and elevation (above the x-y plane) of unit vectors, radians."""
    d = np.asarray(directions, dtype=float).reshape(-1, 3)
    return np.arctan2(d[:, 1], d[:, 0]), np.arcsin(np.clip(d[:, 2], -1.0, 1.0))


def circular_spread(angle, powers):
    """The circular angular spread sqrt(-2 ln R), R the length of the power-weighted mean of the
    unit phasors exp(i angle): 0 for a single direction, growing without bound as they spread
    over the whole circle. NaN without power."""
    angle = np.asarray(angle, dtype=float)
    powers = np.asarray(powers, dtype=float)
    total = powers.sum()
    if not total > 0:
        return math.nan
    resultant = abs((powers * np.exp(1j * angle)).sum()) / total
    return math.inf if resultant <= 0 else float(math.sqrt(max(0.0, -2.0 * math.log(min(1.0, resultant)))))


def direction_spread(directions, powers):
    """The spread of unit vectors in space, sqrt(1 - |power-weighted mean vector|): 0 for a single
    direction, 1 for directions that balance out. NaN without power."""
    d = np.asarray(directions, dtype=float).reshape(-1, 3)
    powers = np.asarray(powers, dtype=float)
    total = powers.sum()
    if not total > 0:
        return math.nan
    mean = (powers[:, None] * d).sum(axis=0) / total
    return float(math.sqrt(max(0.0, 1.0 - float(np.linalg.norm(mean)))))


class ReceiverChannel:
    """The summary of one receiver's paths."""

    def __init__(self, paths, r):
        index = paths.of_receiver(r)
        power = paths.energy[index]
        delay = paths.delay[index]
        self.paths = len(index)
        self.power = float(power.sum())
        self.mean_delay = mean_delay(delay, power)
        self.rms_delay_spread = rms_delay_spread(delay, power)
        towards = -paths.arrival[index]  # where the paths come from, seen from the receiver
        azimuth, elevation = angles(towards)
        self.arrival_azimuth_spread = circular_spread(azimuth, power)
        self.arrival_elevation_spread = circular_spread(elevation, power)
        self.arrival_direction_spread = direction_spread(towards, power)
        azimuth, elevation = angles(paths.departure[index])
        self.departure_azimuth_spread = circular_spread(azimuth, power)
        self.departure_elevation_spread = circular_spread(elevation, power)
        self.departure_direction_spread = direction_spread(paths.departure[index], power)


def rms_delay_spreads(paths):
    """The RMS delay spread of every receiver (s); NaN where a receiver has no path."""
    total = np.bincount(paths.receiver, weights=paths.energy, minlength=len(paths.values))
    weighted = np.bincount(paths.receiver, weights=paths.energy * paths.delay, minlength=len(paths.values))
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = weighted / total
        deviation = paths.delay - mean[paths.receiver]
        second = np.bincount(paths.receiver, weights=paths.energy * deviation ** 2, minlength=len(paths.values))
        spread = np.sqrt(np.maximum(second / total, 0.0))
    spread[~(total > 0)] = np.nan
    return spread


# ---- Paths of the physical engine (build/channel paths): complex coefficients ---------------------

# The datasets of a channel paths file: dataset path -> field name (None: optional).
CHANNEL_DATASETS = {
    "receivers/position": "receivers",
    "receivers/path_gain_db": "path_gain_db",
    "receivers/coherent_path_gain_db": "coherent_path_gain_db",
    "paths/receiver": "receiver",
    "paths/delay": "delay",
    "paths/a_re": "a_re",
    "paths/a_im": "a_im",
    "paths/aod": "aod",
    "paths/aoa": "aoa",
    "paths/interactions": "interactions",
}
# Optional datasets of a channel paths file: where each path's interactions stand, and what they are.
CHANNEL_OPTIONAL = {
    "paths/first_interaction": "first_interaction",
    "interactions/point": "interaction_point",
    "interactions/kind": "interaction_kind",
}
# The channel file's interaction kinds, as KINDS indices.
CHANNEL_KINDS = {1: REFLECTION, 2: DIFFRACTION, 3: SCATTERING}
# Attributes of a channel paths file that the tools read.
FREQUENCY_ATTRIBUTE = "frequency"  # carrier frequency, Hz
TX_POWER_ATTRIBUTE = "tx_power_dbm"
TX_POSITION_ATTRIBUTE = "tx_position"
TX_POLARIZATION_ATTRIBUTE = "tx_polarization"


class ChannelPaths:
    """The paths of the physical engine. Per receiver r (m): receivers[r] (x, y, z), path_gain_db[r]
    (incoherent, 10 log10 sum |a|^2) and coherent_path_gain_db[r] (10 log10 |sum a|^2). Per path p (n):
    receiver[p], delay[p] (s), the complex coefficient a[p] (a number, or a 2 x 2 matrix of receive by
    transmit polarisation), aod[p] and aoa[p] (theta from +z, phi; radians), interactions[p]."""

    def __init__(self, tables, attributes=None):
        for name in CHANNEL_DATASETS.values():
            if name not in tables and not (name in ("a_re", "a_im") and "a" in tables):
                raise ToolError(f"the channel paths have no table {name!r}")
        try:
            self._take(tables)
        except (TypeError, ValueError) as error:
            raise ToolError(f"the channel paths' tables do not fit together or hold no numbers ({error})") from None
        self.attributes = dict(attributes or {})
        n = len(self.delay)
        if self.a.shape not in ((n,), (n, 2, 2)) or len(self.receiver) != n:
            raise ToolError(f"the channel paths' coefficients have shape {self.a.shape} for {n} paths "
                            "(expected n, or n x 2 x 2)")
        if len(self.receiver) and not (0 <= self.receiver.min() and self.receiver.max() < len(self.receivers)):
            raise ToolError(f"the channel paths name receivers outside 0 to {len(self.receivers) - 1}")

    def _take(self, tables):
        self.receivers = np.asarray(tables["receivers"], dtype=float).reshape(-1, 3)
        self.path_gain_db = np.asarray(tables["path_gain_db"], dtype=float)
        self.coherent_path_gain_db = np.asarray(tables["coherent_path_gain_db"], dtype=float)
        self.receiver = np.asarray(tables["receiver"], dtype=np.int64)
        self.delay = np.asarray(tables["delay"], dtype=float)
        if "a" in tables:
            self.a = np.asarray(tables["a"], dtype=complex)
        else:
            self.a = np.asarray(tables["a_re"], dtype=float) + 1j * np.asarray(tables["a_im"], dtype=float)
        self.aod = np.asarray(tables["aod"], dtype=float).reshape(-1, 2)
        self.aoa = np.asarray(tables["aoa"], dtype=float).reshape(-1, 2)
        self.interactions = np.asarray(tables["interactions"], dtype=np.int64)
        self.first_interaction = self.interaction_point = self.interaction_kind = None
        if all(name in tables for name in CHANNEL_OPTIONAL.values()):
            self.first_interaction = np.asarray(tables["first_interaction"], dtype=np.int64)
            self.interaction_point = np.asarray(tables["interaction_point"], dtype=float).reshape(-1, 3)
            self.interaction_kind = np.asarray(tables["interaction_kind"], dtype=np.int64)

    def __len__(self):
        return len(self.delay)

    @property
    def dual_polarised(self):
        return self.a.ndim == 3

    def of_receiver(self, r):
        """The indices of receiver r's paths."""
        if not 0 <= r < len(self.receivers):
            raise ToolError(f"receiver {r} is not one of the {len(self.receivers)} receivers")
        return np.flatnonzero(self.receiver == r)

    def transmit_ports(self):
        """The transmit antenna's ports: 2 for a dual-polarised transmitter, else 1."""
        polarisation = self.attributes.get(TX_POLARIZATION_ATTRIBUTE)
        return 2 if isinstance(polarisation, str) and polarisation.strip().lower() == "dual" else 1

    def powers(self, index=None):
        """|a|^2 per path; for a dual-polarised path summed over the four port pairs and divided by
        the transmit ports, the gain per transmit port that the file's path gains sum."""
        a = self.a if index is None else self.a[index]
        power = np.abs(a) ** 2
        if power.ndim == 1:
            return power
        return power.reshape(len(power), -1).sum(axis=1) / self.transmit_ports()

    def frequency(self):
        value = self.attributes.get(FREQUENCY_ATTRIBUTE)
        return None if value is None else float(np.asarray(value).reshape(-1)[0])

    def transmitter(self):
        t = self.attributes.get(TX_POSITION_ATTRIBUTE)
        return None if t is None else np.asarray(t, dtype=float).reshape(-1)[:3]

    def impulse_response(self, r):
        """Receiver r's taps sorted by delay: delays (s) and coefficients."""
        index = self.of_receiver(r)
        index = index[np.argsort(self.delay[index], kind="stable")]
        return self.delay[index], self.a[index]


def from_channel_run(result, attributes=None):
    """The paths of a run of the Python module's launcher.channel(...): its arrays by name (the
    coefficient `a` complex), with the run's configuration as `attributes` where the caller has it."""
    names = list(CHANNEL_DATASETS.values()) + list(CHANNEL_OPTIONAL.values()) + ["a"]
    tables = {name: getattr(result, name) for name in names if getattr(result, name, None) is not None}
    return ChannelPaths(tables, attributes)


def is_channel_file(path):
    """Whether an HDF5 file holds channel paths (complex coefficients) rather than a ray run's paths."""
    import h5py
    try:
        with h5py.File(path, "r") as stream:
            return "paths/a_re" in stream
    except OSError:
        return False


def _attributes_of(stream):
    attributes = {}
    for key, value in stream.attrs.items():
        if isinstance(value, bytes):
            value = value.decode(errors="replace")
        elif isinstance(value, np.ndarray) and value.dtype == object:
            value = [v.decode(errors="replace") if isinstance(v, bytes) else v for v in value]
        attributes[key] = value
    return attributes


def load_channel(path):
    """Reads a channel paths file (build/channel paths)."""
    return ChannelPaths(*_read_tables(path, CHANNEL_DATASETS, "channel paths file", CHANNEL_OPTIONAL))


def frequency_response(coefficients, delays, frequencies):
    """H(f) = sum over the paths of a * exp(-j 2 pi f tau) at each frequency f (Hz). The coefficients
    already hold the carrier's phase, so f is the offset from the carrier (baseband), e.g. the OFDM
    subcarriers of subcarrier_frequencies. Returns len(f) values, or len(f) x 2 x 2 for dual
    polarisation."""
    a = np.asarray(coefficients, dtype=complex)
    tau = np.asarray(delays, dtype=float).reshape(-1)
    f = np.asarray(frequencies, dtype=float).reshape(-1)
    if len(a) != len(tau):
        raise ToolError(f"{len(a)} coefficients for {len(tau)} delays")
    phasors = np.exp(-2j * math.pi * np.outer(f, tau))  # frequencies x paths
    response = phasors @ a.reshape(len(tau), int(np.prod(a.shape[1:], dtype=np.int64)))
    return response.reshape((len(f),) + a.shape[1:])


def subcarrier_frequencies(count, spacing):
    """The baseband frequencies of `count` OFDM subcarriers `spacing` Hz apart, centred on the
    carrier: (k - count // 2) * spacing for k = 0 .. count - 1."""
    if count < 1 or not spacing > 0:
        raise ToolError(f"subcarriers need a count of at least 1 ({count}) and a spacing above 0 ({spacing})")
    return (np.arange(count) - count // 2) * float(spacing)


def sampled_impulse_response(coefficients, delays, sample_rate, start=0.0):
    """The channel impulse response on a sample grid: each path's coefficient added to the sample
    nearest its delay, h[k] = sum of a over the paths with round((tau - start) * rate) = k (halves
    rounded up). Returns the sample times (s) and h (samples, or samples x 2 x 2); paths before
    `start` are refused."""
    a = np.asarray(coefficients, dtype=complex)
    tau = np.asarray(delays, dtype=float).reshape(-1)
    if not (sample_rate > 0 and math.isfinite(sample_rate)):
        raise ToolError(f"sample rate {sample_rate!r} must be a positive number")
    if len(a) != len(tau):
        raise ToolError(f"{len(a)} coefficients for {len(tau)} delays")
    if len(tau) == 0:
        return np.zeros(0), np.zeros((0,) + a.shape[1:], dtype=complex)
    position = (tau - start) * sample_rate
    if position.min() < -0.5:
        raise ToolError(f"a path arrives at {tau.min():g} s, before the first sample at {start:g} s")
    index = np.floor(position + 0.5).astype(np.int64)
    samples = np.zeros((int(index.max()) + 1,) + a.shape[1:], dtype=complex)
    np.add.at(samples, index, a)
    return start + np.arange(len(samples)) / sample_rate, samples


def unit_vectors(angles):
    """Unit vectors of (theta from +z, phi from +x towards +y) pairs."""
    theta, phi = np.asarray(angles, dtype=float).reshape(-1, 2).T
    return np.column_stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta)])


class ChannelAsRays:
    """A channel paths file seen as the ray paths of launcher_paths, for what works on either: a
    path's energy is |a|^2, its departure the unit vector of its angle of departure, its arrival
    (the direction of travel) the opposite of its angle of arrival, which points from the receiver
    back along the path."""

    def __init__(self, channel):
        self.channel = channel
        self.receivers, self.receiver, self.delay = channel.receivers, channel.receiver, channel.delay
        self.energy = channel.powers()
        self.values = np.zeros(len(channel.receivers))
        self.departure = unit_vectors(channel.aod)
        self.arrival = -unit_vectors(channel.aoa)
        self.attributes = channel.attributes

    def __len__(self):
        return len(self.delay)

    def of_receiver(self, r):
        return self.channel.of_receiver(r)

    def interactions_of(self, p):
        """The interaction points (k x 3) and kinds (KINDS indices) of path p; none where the file
        does not list them."""
        c = self.channel
        if c.first_interaction is None:
            return np.zeros((0, 3)), np.zeros(0, dtype=np.int64)
        first = int(c.first_interaction[p])
        last = first + int(c.interactions[p])
        if not 0 <= first <= last <= len(c.interaction_point):
            raise ToolError(f"path {p} names interactions {first} to {last - 1}, the file has {len(c.interaction_point)}")
        kinds = np.array([CHANNEL_KINDS.get(int(k), SCATTERING) for k in c.interaction_kind[first:last]], dtype=np.int64)
        return c.interaction_point[first:last], kinds

    def polyline(self, p, transmitter):
        points, _ = self.interactions_of(p)
        receiver = self.receivers[self.receiver[p]]
        return np.vstack([np.asarray(transmitter, dtype=float)[None, :], points, receiver[None, :]])

    def transmitter(self):
        return self.channel.transmitter()
