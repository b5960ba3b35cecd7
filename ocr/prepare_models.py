#!/usr/bin/python3
"""Rewrites the PP-OCRv4 detection and recognition models into forms that
OpenCV 4.6's ONNX importer loads and runs right.

  prepare_models.py DET.onnx REC.onnx OUT_DIR WIDTH[,WIDTH…] [BATCH]

- det.onnx: every Clip takes its bounds as attributes (the importer reads
  nothing else); the input stays free in height and width.
- rec-<W>.onnx, one per width: the input fixed to BATCH×3×48×W, every
  Shape/Cast/Slice/Concat/Gather chain that only computes shapes folded into
  constants (the importer refuses Shape on a free dimension), and each
  per-channel constant of an elementwise Mul/Add/Sub/Div broadcast to the full
  shape of the tensor it meets (OpenCV 4.6 lays a flat constant from axis 1,
  which crashes at some widths and gives wrong numbers at others).
"""

import os
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, shape_inference

REC_HEIGHT = 48


def constants_of(graph):
    """Initializers and Constant nodes, by output name."""
    values = {t.name: numpy_helper.to_array(t) for t in graph.initializer}
    for node in graph.node:
        if node.op_type == "Constant":
            for attr in node.attribute:
                if attr.name == "value":
                    values[node.output[0]] = numpy_helper.to_array(attr.t)
    return values


def attr(node, name, default=None):
    for a in node.attribute:
        if a.name == name:
            return helper.get_attribute_value(a)
    return default


def rewrite_clips(graph, values):
    for node in graph.node:
        if node.op_type != "Clip" or len(node.input) == 1:
            continue
        bounds = []
        for name in list(node.input[1:3]) + [""] * (3 - len(node.input)):
            bounds.append(float(values[name].reshape(-1)[0]) if name else None)
        del node.input[1:]
        if bounds[0] is not None:
            node.attribute.append(helper.make_attribute("min", bounds[0]))
        if bounds[1] is not None:
            node.attribute.append(helper.make_attribute("max", bounds[1]))


def shapes_of(model):
    inferred = shape_inference.infer_shapes(model)
    shapes = {}
    for info in list(inferred.graph.value_info) + list(inferred.graph.input) + list(inferred.graph.output):
        dims = info.type.tensor_type.shape.dim
        if all(d.HasField("dim_value") for d in dims) and info.type.tensor_type.HasField("shape"):
            shapes[info.name] = [d.dim_value for d in dims]
    return shapes


def slice_of(node, inputs):
    data = inputs[0]
    if len(inputs) > 1:
        starts, ends = inputs[1], inputs[2]
        axes = inputs[3] if len(inputs) > 3 else range(len(starts))
        steps = inputs[4] if len(inputs) > 4 else [1] * len(starts)
    else:
        starts, ends = attr(node, "starts"), attr(node, "ends")
        axes = attr(node, "axes", list(range(len(starts))))
        steps = [1] * len(starts)
    index = [slice(None)] * data.ndim
    for s, e, a, st in zip(starts, ends, axes, steps):
        index[int(a)] = slice(int(s), int(min(e, 2**62)), int(st))
    return data[tuple(index)]


def squeeze_of(node, inputs):
    axes = attr(node, "axes") if len(inputs) == 1 else list(inputs[1])
    return np.squeeze(inputs[0], axis=tuple(int(a) for a in axes))


def unsqueeze_of(node, inputs):
    axes = attr(node, "axes") if len(inputs) == 1 else list(inputs[1])
    out = inputs[0]
    for a in sorted(int(a) for a in axes):
        out = np.expand_dims(out, a)
    return out


def reshape_of(node, inputs):
    shape = [int(s) if s != 0 else inputs[0].shape[i] for i, s in enumerate(inputs[1])]
    return inputs[0].reshape(shape)


FOLD = {
    "Cast": lambda n, i: i[0].astype(onnx.mapping.TENSOR_TYPE_TO_NP_TYPE[attr(n, "to")]),
    "Slice": slice_of,
    "Concat": lambda n, i: np.concatenate([np.atleast_1d(x) for x in i], axis=attr(n, "axis")),
    "Gather": lambda n, i: np.take(i[0], i[1], axis=attr(n, "axis", 0)),
    "Squeeze": squeeze_of,
    "Unsqueeze": unsqueeze_of,
    "Reshape": reshape_of,
    "Add": lambda n, i: i[0] + i[1],
    "Sub": lambda n, i: i[0] - i[1],
    "Mul": lambda n, i: i[0] * i[1],
    "Div": lambda n, i: (i[0] // i[1]) if np.issubdtype(i[0].dtype, np.integer) else i[0] / i[1],
}


def fold_shapes(model):
    """Folds what computes only shapes; returns whether anything changed."""
    graph = model.graph
    values = constants_of(graph)
    shapes = shapes_of(model)
    changed = False
    kept = []
    for node in graph.node:
        out = None
        if node.op_type == "Shape" and node.input[0] in shapes:
            out = np.array(shapes[node.input[0]], dtype=np.int64)
        elif node.op_type in FOLD and node.input and all(name in values for name in node.input if name):
            out = FOLD[node.op_type](node, [values[name] for name in node.input if name])
        if out is None:
            kept.append(node)
            continue
        out = np.asarray(out)
        values[node.output[0]] = out
        kept.append(helper.make_node("Constant", [], [node.output[0]],
                                     value=numpy_helper.from_array(out, node.output[0])))
        changed = True
    del graph.node[:]
    graph.node.extend(kept)
    return changed


def drop_unused(graph):
    used = {o.name for o in graph.output}
    kept = []
    for node in reversed(graph.node):
        if any(o in used for o in node.output):
            kept.append(node)
            used.update(i for i in node.input if i)
    del graph.node[:]
    graph.node.extend(reversed(kept))


def broadcast_constants(model):
    graph = model.graph
    values = constants_of(graph)
    shapes = shapes_of(model)
    for node in graph.node:
        if node.op_type not in ("Mul", "Add", "Sub", "Div") or len(node.input) != 2:
            continue
        for k in (0, 1):
            name, other = node.input[k], node.input[1 - k]
            if name not in values or other in values or other not in shapes:
                continue
            const = values[name]
            full = shapes[other]
            if const.size <= 1 or list(const.shape) == full:
                continue
            wide = np.ascontiguousarray(np.broadcast_to(const, full)).astype(const.dtype)
            new_name = name + ".full." + node.output[0]
            graph.node.insert(0, helper.make_node("Constant", [], [new_name],
                                                  value=numpy_helper.from_array(wide, new_name)))
            node.input[k] = new_name


def fixed_input(model, dims):
    for d, value in zip(model.graph.input[0].type.tensor_type.shape.dim, dims):
        d.Clear()
        d.dim_value = value
    for d in model.graph.output[0].type.tensor_type.shape.dim:
        d.Clear()


def prepare_det(source, target):
    model = onnx.load(source)
    rewrite_clips(model.graph, constants_of(model.graph))
    onnx.save(model, target)


def prepare_rec(source, target, width, batch):
    model = onnx.load(source)
    rewrite_clips(model.graph, constants_of(model.graph))
    fixed_input(model, [batch, 3, REC_HEIGHT, width])
    while fold_shapes(model):
        pass
    drop_unused(model.graph)
    broadcast_constants(model)
    drop_unused(model.graph)
    left = [n.op_type for n in model.graph.node if n.op_type in ("Shape", "Cast", "Gather")]
    if left:
        raise SystemExit("prepare_models: left unfolded in %s: %s" % (target, ", ".join(sorted(set(left)))))
    onnx.save(model, target)


def main(argv):
    if len(argv) not in (5, 6):
        raise SystemExit(__doc__)
    det, rec, out = argv[1], argv[2], argv[3]
    widths = [int(w) for w in argv[4].split(",")]
    batch = int(argv[5]) if len(argv) > 5 else 1
    os.makedirs(out, exist_ok=True)
    prepare_det(det, os.path.join(out, "det.onnx"))
    for width in widths:
        prepare_rec(rec, os.path.join(out, "rec-%d.onnx" % width), width, batch)


if __name__ == "__main__":
    main(sys.argv)
