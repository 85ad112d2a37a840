# The types of the package tavrel, for type checkers (the package holds
# py.typed). help(tavrel) tells what each call does.
import os
from types import TracebackType
from typing import Literal, Optional, Protocol, Type, Union, overload

from _typeshed import ReadableBuffer

__version__: str
__all__ = ["JOINED", "Filter", "decisions", "detect", "join", "join_file"]

# The verdict code with which a line end is joined.
JOINED: int

# The charsets by their canonical names; every call takes these and the other
# names the program's -c takes ("sjis", "cp932", "utf8", "jis", ...) in any case.
_Charset = Literal["shift_jis", "utf-8", "euc-jp", "iso-2022-jp", "auto"]
_DetectedCharset = Literal["shift_jis", "utf-8", "euc-jp", "iso-2022-jp"]

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class _BinaryReader(Protocol):
    def read(self, size: int, /) -> bytes: ...

class _BinaryWriter(Protocol):
    def write(self, data: bytes, /) -> object: ...

# threads: from 0 (one for every processor) to 1024; the output is the same
# for every count. width: 0 (no re-wrapping) or from 8 to 32767 columns.
@overload
def join(
    data: str,
    charset: str = ...,
    lf: Optional[bool] = ...,
    mark: bool = ...,
    *,
    threads: int = ...,
    width: int = ...,
) -> str: ...
@overload
def join(
    data: ReadableBuffer,
    charset: str = ...,
    lf: Optional[bool] = ...,
    mark: bool = ...,
    *,
    threads: int = ...,
    width: int = ...,
) -> bytes: ...
def decisions(data: Union[str, ReadableBuffer], charset: str = ...) -> list[tuple[int, int]]: ...
def detect(data: ReadableBuffer) -> _DetectedCharset: ...
def join_file(
    src: Union[_Path, _BinaryReader],
    dst: Union[_Path, _BinaryWriter],
    *,
    charset: str = ...,
    lf: bool = ...,
    mark: bool = ...,
    threads: int = ...,
) -> None: ...

class Filter:
    def __init__(self, charset: str = ..., lf: bool = ..., mark: bool = ...) -> None: ...
    def feed(self, chunk: ReadableBuffer, /) -> bytes: ...
    def finish(self) -> bytes: ...
    def close(self) -> None: ...
    @property
    def charset(self) -> _Charset: ...
    @property
    def lines(self) -> int: ...
    def __enter__(self) -> "Filter": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc_value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> Literal[False]: ...
