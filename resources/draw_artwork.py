#!/usr/bin/env python3
"""Draws the program's pictures and icons as SVG and renders the PNGs the program loads.

Run it from anywhere after changing a drawing; it needs ImageMagick's convert. The output is
committed, so building the program never runs this script.
"""
import math
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
def ball(cx, cy, R, stroke=1.5):
    """A stylised football: white disc, a black centre pentagon, five black patches cut by the rim."""
    out = []
    out.append(f'<circle cx="{cx}" cy="{cy}" r="{R}" fill="#ffffff" stroke="#202020" stroke-width="{stroke}"/>')
    def pent(px, py, r, rot):
        pts = []
        for k in range(5):
            a = math.radians(rot + 72 * k)
            pts.append((px + r * math.cos(a), py + r * math.sin(a)))
        return pts
    c = pent(cx, cy, 0.30 * R, -90)
    out.append('<polygon points="' + ' '.join(f'{x:.1f},{y:.1f}' for x, y in c) + '" fill="#1a1a1a"/>')
    # seams from the centre patch outwards, and patches at the rim
    for k in range(5):
        a = math.radians(-90 + 72 * k)
        x1, y1 = c[k]
        x2, y2 = cx + 0.62 * R * math.cos(a), cy + 0.62 * R * math.sin(a)
        out.append(f'<line x1="{x1:.1f}" y1="{y1:.1f}" x2="{x2:.1f}" y2="{y2:.1f}" stroke="#202020" stroke-width="{stroke}"/>')
        p = clip_to_circle(pent(cx + 0.86 * R * math.cos(a), cy + 0.86 * R * math.sin(a), 0.27 * R, -90 + 72 * k + 180), cx, cy, R)
        out.append('<polygon points="' + ' '.join(f'{x:.1f},{y:.1f}' for x, y in p) + '" fill="#1a1a1a"/>')
        # seams between neighbouring rim patches
        b = math.radians(-90 + 72 * k + 36)
        xa, ya = cx + 0.62 * R * math.cos(a), cy + 0.62 * R * math.sin(a)
        xb, yb = cx + 0.62 * R * math.cos(a + math.radians(72)), cy + 0.62 * R * math.sin(a + math.radians(72))
        xm, ym = cx + 0.80 * R * math.cos(b), cy + 0.80 * R * math.sin(b)
        out.append(f'<polyline points="{xa:.1f},{ya:.1f} {xm:.1f},{ym:.1f} {xb:.1f},{yb:.1f}" fill="none" stroke="#202020" stroke-width="{stroke}"/>')
        xr, yr = cx + R * math.cos(b), cy + R * math.sin(b)
        out.append(f'<line x1="{xm:.1f}" y1="{ym:.1f}" x2="{xr:.1f}" y2="{yr:.1f}" stroke="#202020" stroke-width="{stroke}"/>')
    # rim drawn last so the patches are cut cleanly
    return out

def clip_to_circle(pts, cx, cy, R, n=96):
    circle = [(cx + R * math.cos(2 * math.pi * i / n), cy + R * math.sin(2 * math.pi * i / n)) for i in range(n)]
    def inside(p, a, b):
        return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]) >= 0
    def cross(p, q, a, b):
        x1, y1, x2, y2, x3, y3, x4, y4 = *p, *q, *a, *b
        d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
        t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)) / d
        return (x1 + t * (x2 - x1), y1 + t * (y2 - y1))
    out = pts
    for i in range(n):
        a, b = circle[i], circle[(i + 1) % n]
        src, out = out, []
        for j in range(len(src)):
            p, q = src[j - 1], src[j]
            if inside(q, a, b):
                if not inside(p, a, b):
                    out.append(cross(p, q, a, b))
                out.append(q)
            elif inside(p, a, b):
                out.append(cross(p, q, a, b))
        if not out:
            break
    return out

def clip_ball(cx, cy, R, cid, stroke=1.5):
    body = ball(cx, cy, R, stroke)
    return body + [f'<circle cx="{cx}" cy="{cy}" r="{R}" fill="none" stroke="#202020" stroke-width="{stroke*1.4:.1f}"/>']

def svg(w, h, body, comment):
    return '\n'.join([f'<?xml version="1.0" encoding="UTF-8"?>',
                      f'<!-- {comment} Drawn for the Velmaro editor. -->',
                      f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">'] + body + ['</svg>', ''])

# About box: a football on grass, 193 x 133
body = ['<rect width="193" height="133" fill="#3f8f3a"/>']
for i in range(0, 193, 24):
    body.append(f'<rect x="{i}" y="0" width="12" height="133" fill="#4a9c44"/>')
body.append('<ellipse cx="100" cy="118" rx="48" ry="9" fill="#2c6a28"/>')
body += clip_ball(96, 64, 52, 'b1', 1.6)
open(os.path.join(HERE, 'images', 'football.svg'), 'w').write(svg(193, 133, body, 'A football on grass.'))

# Splash: pitch, goal, ball and the title, 200 x 256
body = ['<rect width="200" height="256" fill="#2f7d32"/>']
for i in range(0, 256, 32):
    body.append(f'<rect x="0" y="{i}" width="200" height="16" fill="#388e3c"/>')
body += ['<rect x="0" y="0" width="200" height="70" fill="#10204a"/>',
         '<circle cx="30" cy="18" r="5" fill="#fff8c0"/>', '<circle cx="170" cy="18" r="5" fill="#fff8c0"/>',
         '<text x="100" y="44" font-family="Liberation Sans Bold" font-weight="bold" font-size="30" fill="#ffffff" text-anchor="middle">VELMARO</text>',
         '<text x="100" y="64" font-family="Liberation Sans Bold" font-weight="bold" font-size="14" fill="#ffd23f" text-anchor="middle">2e DATA EDITOR</text>',
         # goal
         '<rect x="52" y="84" width="96" height="44" fill="none" stroke="#ffffff" stroke-width="4"/>',
         '<line x1="52" y1="84" x2="64" y2="96" stroke="#dddddd" stroke-width="1"/>',
         '<line x1="148" y1="84" x2="136" y2="96" stroke="#dddddd" stroke-width="1"/>']
for i in range(56, 148, 8):
    body.append(f'<line x1="{i}" y1="86" x2="{i}" y2="128" stroke="#cfd8dc" stroke-width="0.8"/>')
for j in range(90, 128, 8):
    body.append(f'<line x1="54" y1="{j}" x2="146" y2="{j}" stroke="#cfd8dc" stroke-width="0.8"/>')
body += ['<line x1="0" y1="128" x2="200" y2="128" stroke="#ffffff" stroke-width="3"/>',
         '<line x1="20" y1="128" x2="20" y2="170" stroke="#ffffff" stroke-width="3"/>', '<line x1="20" y1="170" x2="180" y2="170" stroke="#ffffff" stroke-width="3"/>', '<line x1="180" y1="128" x2="180" y2="170" stroke="#ffffff" stroke-width="3"/>',
         '<polyline points="' + ' '.join(f'{100 + 30 * math.cos(math.radians(t)):.1f},{170 + 22 * math.sin(math.radians(t)):.1f}' for t in range(0, 181, 10)) + '" fill="none" stroke="#ffffff" stroke-width="3"/>',
         '<circle cx="100" cy="150" r="3" fill="#ffffff"/>',
         '<ellipse cx="104" cy="238" rx="34" ry="6" fill="#1f5a22"/>']
body += clip_ball(100, 206, 32, 'b2', 1.3)
open(os.path.join(HERE, 'images', 'splash.svg'), 'w').write(svg(200, 256, body, 'Start picture: a goal, the pitch and a ball.'))

# Scalable program icon
def icon(bg, extra, comment, name):
    b = [f'<rect x="2" y="2" width="60" height="60" rx="10" fill="{bg}" stroke="#5a0000" stroke-width="2"/>'] + extra
    open(os.path.join(HERE, 'icons', name), 'w').write(svg(64, 64, b, comment))
icon('#d32f2f', clip_ball(32, 32, 22, 'b3', 1.4), 'Program icon: a football on red.', 'velmaro-editor.svg')
icon('#d32f2f', ['<rect x="10" y="12" width="44" height="40" rx="3" fill="#ffffff" stroke="#5a0000" stroke-width="2"/>',
                 '<rect x="10" y="12" width="44" height="10" fill="#5a0000"/>',
                 '<line x1="16" y1="30" x2="48" y2="30" stroke="#d32f2f" stroke-width="3"/>',
                 '<line x1="16" y1="38" x2="48" y2="38" stroke="#d32f2f" stroke-width="3"/>',
                 '<line x1="16" y1="46" x2="36" y2="46" stroke="#d32f2f" stroke-width="3"/>'] ,
     'Main window icon: the data files list.', 'main.svg')
# player: a shirt with a number
shirt = ('M 20 10 L 28 8 Q 32 13 36 8 L 44 10 L 56 20 L 50 28 L 45 24 L 45 56 L 19 56 L 19 24 L 14 28 L 8 20 Z')
icon('#1e6bd6', [f'<path d="{shirt}" fill="#ffffff" stroke="#0b2e63" stroke-width="2"/>',
                 '<text x="32" y="47" font-family="Liberation Sans Bold" font-weight="bold" font-size="20" fill="#1e6bd6" text-anchor="middle">9</text>'],
     'Player screen icon: a numbered shirt.', 'player.svg')
# team: a shield with stripes
icon('#2e7d32', ['<path d="M 32 6 L 54 14 L 52 36 Q 48 50 32 58 Q 16 50 12 36 L 10 14 Z" fill="#ffffff" stroke="#0f3d12" stroke-width="2"/>',
                 '<path d="M 25 9 L 25 55 M 39 9 L 39 55" stroke="#2e7d32" stroke-width="6"/>',
                 '<path d="M 32 6 L 54 14 L 52 36 Q 48 50 32 58 Q 16 50 12 36 L 10 14 Z" fill="none" stroke="#0f3d12" stroke-width="2"/>'],
     'Team screen icon: a striped shield.', 'team.svg')

def render(*args):
    subprocess.run(['convert', *args], check=True)

# The start picture is a 256-colour image; the rest keep full colour.
render('-background', 'none', os.path.join(HERE, 'images', 'splash.svg'), '+dither', '-colors', '256',
       'PNG8:' + os.path.join(HERE, 'images', 'splash.png'))
render(os.path.join(HERE, 'images', 'football.svg'), os.path.join(HERE, 'images', 'football.png'))
for name in ('velmaro-editor', 'main', 'player', 'team'):
    render('-background', 'none', os.path.join(HERE, 'icons', name + '.svg'),
           os.path.join(HERE, 'icons', name + '.png'))
