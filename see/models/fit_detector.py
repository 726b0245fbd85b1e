#!/usr/bin/python3
"""Fits the text finder's network to the network reader of Debian's OpenCV 4.6.

That reader takes a Clip's limits only as attributes and needs the input's size fixed; the
network as shipped gives the limits as inputs and leaves the size open. The weights are
unchanged. A fixed size of 640 x 640 is written; the reader runs any multiple of 32.

Usage: fit_detector.py SHIPPED.onnx FITTED.onnx   (needs Debian's python3-onnx)
"""
import sys

import onnx
from onnx import helper, numpy_helper


def main(shipped, fitted):
    model = onnx.load(shipped)
    graph = model.graph
    known = {i.name: numpy_helper.to_array(i) for i in graph.initializer}
    for node in graph.node:
        if node.op_type == "Constant":
            known[node.output[0]] = numpy_helper.to_array(node.attribute[0].t)
    for node in graph.node:
        if node.op_type != "Clip" or len(node.input) == 1:
            continue
        limits = list(node.input[1:])
        del node.input[1:]
        for name, limit in zip(("min", "max"), limits):
            if limit:
                node.attribute.append(helper.make_attribute(name, float(known[limit])))
    used = {name for node in graph.node for name in node.input}
    kept = [n for n in graph.node if n.op_type != "Constant" or n.output[0] in used]
    del graph.node[:]
    graph.node.extend(kept)
    for value, dims in ((graph.input[0], (1, 3, 640, 640)), (graph.output[0], (1, 1, 640, 640))):
        for dim, size in zip(value.type.tensor_type.shape.dim, dims):
            dim.Clear()
            dim.dim_value = size
    onnx.save(model, fitted)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
