"""tavrel.join_file: one file through the filter, streamed.

A path is read and written through descriptors by the filter's own reader
and writer, without the interpreter's lock; a file object is read and
written a piece at a time. Output to a path is all or nothing: the bytes go
to a file without a name in the destination's directory (O_TMPFILE; where the
file system lacks it, a temporary name beside the destination), which gets
the destination's name only once everything is written and on the disk, and
only if no file of that name exists then: an existing name is never
replaced, as the program's -o DIR refuses one.
"""

import errno
import io
import os
import secrets

# The extension module's types are the package's (__init__.pyi).
from tavrel import _tavrel  # type: ignore[attr-defined]

# The pieces a file object is read in.
_PIECE = 1 << 20


def join_file(src, dst, *, charset="shift_jis", lf=False, mark=True, threads=1):
    """Join the hard-wrapped lines of a file, streamed, as the program does.

    src      the input: a path (str, bytes or os.PathLike), or a binary file
             object open for reading (read(size) gives bytes), read to its end.
    dst      the output: a path, which must not exist yet, or a binary file
             object open for writing, written directly (neither closed nor
             flushed, and left with what was written if the call fails).
    charset, lf, mark
             as for join(); lf is False (CR LF, as the program writes) unless
             given.
    threads  as for join(), between two paths; with a file object on
             either side the file is joined on the calling thread.

    To a path, the output is all or nothing: it appears under its name, on
    the disk, once complete, and a failure or an interruption leaves no
    file (where O_TMPFILE is missing, a kill leaves NAME.tavrel-XXXXXX.tmp).
    An existing name raises FileExistsError, never replaced, even one that
    appeared while the call worked. The memory used is a few MiB whatever the
    size of the file. Raises OSError (with the file's name) when a read,
    a write or the naming fails, TypeError for a src or dst of the wrong kind,
    ValueError for an unknown charset or threads out of range (TypeError
    for threads that is not an int).
    """
    # The options are checked before any file is touched.
    threads = _tavrel._thread_count(threads)
    text_filter = _tavrel.Filter(charset, lf, mark)
    with _Source(src) as source, _Destination(dst) as destination:
        if source.fd is not None and destination.fd is not None:
            text_filter.close()
            failed = _tavrel._join_descriptors(source.fd, destination.fd, charset, lf, mark,
                                               threads)
            if failed is not None:
                side, number = failed
                where = source if side == "read" else destination
                raise OSError(number, os.strerror(number), where.name)
            destination.finish()
            return
        with text_filter:
            while True:
                piece = source.read(_PIECE)
                if not piece:
                    break
                destination.write(text_filter.feed(piece))
            destination.write(text_filter.finish())
        destination.finish()


def _unnamed_files():
    """Whether a file can be made without a name and named later (through
    /proc/self/fd); the file system may still refuse one."""
    return hasattr(os, "O_TMPFILE") and os.path.isdir("/proc/self/fd")


def _is_path(thing):
    return isinstance(thing, (str, bytes, os.PathLike))


class _Source:
    """The input: a descriptor of a path opened here, or a file object."""

    def __init__(self, src):
        self.fd = None
        self.name = None
        self._file = None
        if _is_path(src):
            self.name = os.fspath(src)
        elif isinstance(src, io.TextIOBase):
            raise TypeError("join_file() reads bytes: open the file in binary mode ('rb')")
        elif callable(getattr(src, "read", None)):
            self._file = src
            self.name = getattr(src, "name", None)
        else:
            raise TypeError("src must be a path or a binary file, not " + type(src).__name__)

    def __enter__(self):
        if self.name is not None and self._file is None:
            self.fd = os.open(self.name, os.O_RDONLY | os.O_CLOEXEC)
        return self

    def __exit__(self, *exc_info):
        if self.fd is not None:
            os.close(self.fd)

    def read(self, size):
        if self._file is not None:
            return self._file.read(size)
        try:
            return os.read(self.fd, size)
        except OSError as error:
            raise OSError(error.errno, error.strerror, self.name) from None


class _Destination:
    """The output: a file object, or a path written all or nothing.

    For a path: the directory is opened once and everything is done relative
    to it. The unnamed (or temporarily named) file is linked to the name at
    finish(): link, unlike rename, fails on an existing name. The file's data
    reaches the disk before the link and the directory's entry after it.
    """

    def __init__(self, dst):
        self.fd = None
        self.name = None
        self._file = None
        if _is_path(dst):
            self.name = os.fspath(dst)
        elif isinstance(dst, io.TextIOBase):
            raise TypeError("join_file() writes bytes: open the file in binary mode ('wb')")
        elif callable(getattr(dst, "write", None)):
            self._file = dst
        else:
            raise TypeError("dst must be a path or a binary file, not " + type(dst).__name__)
        self._directory = None
        self._temporary = None

    def __enter__(self):
        if self._file is not None:
            return self
        directory, self._base = os.path.split(os.fsdecode(self.name))
        if not self._base:
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), self.name)
        try:
            self._directory = os.open(directory or os.curdir,
                                      os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError as error:
            raise OSError(error.errno, error.strerror, self.name) from None
        try:
            self._refuse_existing()
            self.fd, self._temporary = self._new_file()
        except BaseException:
            os.close(self._directory)
            raise
        return self

    def __exit__(self, *exc_info):
        if self._directory is None:
            return
        try:
            if self.fd is not None:
                os.close(self.fd)
            if self._temporary is not None:
                try:
                    os.unlink(self._temporary, dir_fd=self._directory)
                except FileNotFoundError:
                    pass
        finally:
            os.close(self._directory)

    def write(self, data):
        if self._file is not None:
            self._file.write(data)
            return
        view = memoryview(data)
        try:
            while view:
                view = view[os.write(self.fd, view):]
        except OSError as error:
            raise OSError(error.errno, error.strerror, self.name) from None

    def finish(self):
        """Gives the complete output its name."""
        if self._file is not None:
            return
        try:
            os.fsync(self.fd)
            if self._temporary is None:
                os.link("/proc/self/fd/%d" % self.fd, self._base, dst_dir_fd=self._directory)
            else:
                os.link(self._temporary, self._base, src_dir_fd=self._directory,
                        dst_dir_fd=self._directory, follow_symlinks=False)
            os.fsync(self._directory)
        except OSError as error:
            raise OSError(error.errno, error.strerror, self.name) from None

    def _refuse_existing(self):
        try:
            os.lstat(self._base, dir_fd=self._directory)
        except FileNotFoundError:
            return
        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), self.name)

    def _new_file(self):
        """A descriptor of a new file in the directory, and its temporary name
        (None: the file has no name)."""
        flags = os.O_WRONLY | os.O_CLOEXEC
        if _unnamed_files():
            try:
                return os.open(os.curdir, flags | os.O_TMPFILE, 0o666,
                               dir_fd=self._directory), None
            except OSError as error:
                # The file system (or the kernel) has no unnamed files.
                if error.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
                    raise OSError(error.errno, error.strerror, self.name) from None
        while True:
            temporary = "%s.tavrel-%s.tmp" % (self._base, secrets.token_hex(3))
            try:
                return os.open(temporary, flags | os.O_CREAT | os.O_EXCL, 0o666,
                               dir_fd=self._directory), temporary
            except FileExistsError:
                continue
