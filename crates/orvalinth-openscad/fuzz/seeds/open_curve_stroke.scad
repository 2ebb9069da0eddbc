// A path cut short by a stray character is left open, so it is stroked: a hundred overlapping
// segment strokes, united in pairs (united one by one they ran past a minute under the
// sanitizers).
linear_extrude(1) import(file = "s.svg");

--- s.svg
<?xml version="1.0"?>
<!DOCTYPE svg>
<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="50mm" viewBox="0 0 200 100">
<g transform="translate(10,5) rotate(90) scale(1 2) skewX(5) matrix(1 0 0 1 2 3)" style="fill:red;stroke-width:2px">
<rect x="10" y="10" width="20" height="10"/><circle cx="80" cy="30" r="5"/><ellipse cx="0" cy="0" rx="10" ry="5"/>
<line x1="0" y1="0" x2="5" y2="5"/><polyline points="10,10 30,10 30,30" fill="none"/><polygon points="0 0 4 0 4 4"/>
</g>
<path d="M 50 10 C 60 10 60 20 50 20 S 40 30 45 35 Q 50 40 55 35 T 60 30 A 10 5 30 1 0 70 20 a5,5 0 01-5,5 h-3 v-2 H 40 V 10 $l1e1-2.5e0 z m 1 1 l 2 0" />
<defs><rect width="50" height="50"/></defs><text>A &amp; B &#65;</text>
</svg>
