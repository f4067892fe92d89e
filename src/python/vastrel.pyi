# Type hints for the vastrel module. The defaults are vastrel-render's;
# help(vastrel.render) shows them.
from os import PathLike
from typing import Iterable, Iterator, Mapping, Optional, Tuple, TypedDict, Union

import numpy as np
import numpy.typing as npt

Picture = npt.NDArray[np.uint8]
FileName = Union[str, bytes, PathLike]

__version__: str
# The lens models, the default first: name -> one line about it.
LENSES: Mapping[str, str]

class Codec(TypedDict):
    name: str
    title: str
    lossless: bool
    containers: list[str]
    quality: bool
    key_frame_every: bool
    data_rate: bool

def render(
    picture: Union[Picture, FileName],
    *,
    alpha: float = ...,
    magnification: float = ...,
    bh_x: float = ...,
    bh_y: float = ...,
    height: int = ...,
    lens: str = ...,
    distance: float = ...,
    supersample: int = ...,
    threads: Optional[int] = ...,
) -> Picture: ...

class FrameIterator(Iterator[Picture]):
    def __iter__(self) -> FrameIterator: ...
    def __next__(self) -> Picture: ...

class Frames(Iterable[Picture]):
    def __iter__(self) -> FrameIterator: ...
    def __len__(self) -> int: ...

def frames(
    picture: Union[Picture, FileName],
    *,
    alpha: float = ...,
    magnification: float = ...,
    bh_x: float = ...,
    bh_y: float = ...,
    height: int = ...,
    lens: str = ...,
    distance: float = ...,
    supersample: int = ...,
    threads: Optional[int] = ...,
    fps: int = ...,
    duration: float = ...,
    animate: Optional[Mapping[str, Tuple[float, float]]] = ...,
    ease: str = ...,
) -> Frames: ...

def read(path: FileName) -> Picture: ...
def write(path: FileName, array: Picture) -> None: ...
def write_movie(
    path: FileName,
    frames: Iterable[Picture],
    *,
    fps: int = ...,
    codec: Optional[str] = ...,
    quality: Optional[int] = ...,
    key_frame_every: Optional[int] = ...,
    data_rate: Optional[int] = ...,
    threads: Optional[int] = ...,
) -> None: ...
def codecs() -> list[Codec]: ...
