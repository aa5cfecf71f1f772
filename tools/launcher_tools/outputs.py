"""Outputs made in memory and then written whole: the libraries that make pictures, HDF5, NetCDF
and GeoTIFF files report a failed write (a full disk, a file-size limit) badly or not at all (a
traceback in their clean-up, an exit that crashes, a truncated file with status 0), so they write
into memory and the bytes go to the file through plain file writes, whose failure is one OSError."""

import io

from . import wholefile


def write_bytes_whole(path, data):
    """Writes the bytes to `path` whole or not at all."""
    with wholefile.whole_file(path) as temporary:
        with open(temporary, "wb") as stream:
            stream.write(data)


def figure_bytes(figure, extension, dpi):
    buffer = io.BytesIO()
    figure.savefig(buffer, format=extension, dpi=dpi)
    return buffer.getvalue()


def save_figure(figure, path, extension, dpi):
    write_bytes_whole(path, figure_bytes(figure, extension, dpi))


def hdf5_bytes(fill):
    """An HDF5 file made in memory: fill(h5py.File) writes its content."""
    import h5py
    buffer = io.BytesIO()
    with h5py.File(buffer, "w") as stream:
        fill(stream)
    return buffer.getvalue()


def netcdf_bytes(dataset):
    """An xarray dataset as NetCDF-4 bytes (netCDF4 in memory), else as NetCDF-3 (scipy)."""
    try:
        import netCDF4
        import xarray
    except ImportError:
        return dataset.to_netcdf(engine="scipy")
    target = netCDF4.Dataset("in-memory.nc", "w", memory=1 << 16, format="NETCDF4")
    try:
        dataset.dump_to_store(xarray.backends.NetCDF4DataStore(target))
    except BaseException:
        target.close()
        raise
    return bytes(target.close())


def geotiff_bytes(write, **profile):
    """A GeoTIFF made in memory: write(raster) fills the open raster of `profile`."""
    from rasterio.io import MemoryFile
    with MemoryFile() as memory:
        with memory.open(driver="GTiff", **profile) as raster:
            write(raster)
        return memory.read()
